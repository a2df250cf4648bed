#pragma once
// The fixture every fan service test builds on: a local-mode service over the fakes, on fake time,
// with the shipped catalog in English.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "ZQFanError.h"
#include "ZQFanLocalization.h"
#include "ZQFanServiceFakes.h"
#include "ZQFanTestSupport.h"

namespace ZQFanServiceTest {

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() {
    // Widget tests bring their own application.
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "test";
      static char* argv[] = {name, nullptr};
      static QCoreApplication app(argc, argv);
    }
    platform->worker->next = sample();
    platform->languageCenter = &localization.center();
    service = ZQFanService::make(std::nullopt, platform);
  }

  ~ServiceTest() override {
    // Lets every suspended operation finish, so no coroutine outlives the test.
    platform->worker->release();
    service->shutdown();
    platform->clock->advance(1h);
    settle();
  }

  // Runs `task` to its end on fake time (bounded).
  void finish(QCoro::Task<> task, std::chrono::milliseconds within = 0ms) {
    settle();
    if (within > 0ms) platform->clock->advance(within);
    ASSERT_TRUE(task.isReady()) << "the operation is still running";
  }

  // Every message answered at once: no error, and a heartbeat with neither text.
  void answerEverything() {
    platform->helper.responder = [](const FakeHelper::Message&) { return std::optional<Texts>(Texts{}); };
  }

  // The service holds `mode` through a successful selection; the helper's log is emptied.
  void hold(ZQFanMode mode) {
    answerEverything();
    finish(service->select(mode, ZQFanCurve{}));
    ASSERT_EQ(service->mode(), mode);
    platform->helper.responder = nullptr;
    platform->helper.take();
    platform->registrations.clear();
  }

  static std::string text(ZQFanError::Kind kind) { return ZQFanError(kind).errorDescription(); }
  static std::string english(std::string_view source) { return ZQFanLocalization::string(source); }

  ScopedLocalization localization{std::string(ZQFanLocalization::embeddedCatalog()), ZQFanLanguage::english};
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::shared_ptr<ZQFanService> service;
};

}  // namespace ZQFanServiceTest
