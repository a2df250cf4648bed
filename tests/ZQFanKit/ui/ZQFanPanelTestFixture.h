#pragma once
// What the panel tests build on: the fan service in local mode over the service tests' fakes (a
// helper whose replies can be held), a preferences store over a file in a temporary folder, and the
// interface in its source language.

#include <QApplication>
#include <QTest>

#include <memory>

#include "ToolTestSupport.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanServiceTestFixture.h"
#include "ZQFanServiceTestSupport.h"
#include "ZQTestSupport.h"

namespace ZQFanPanelTest {

class PanelTest : public ZQFanServiceTest::ServiceTest {
 protected:
  PanelTest() {
    localization.engine().setLanguage(ZQFanLanguage::simplifiedChinese);
    QApplication::setPalette(ZQToolTest::palette(false));
  }
  ~PanelTest() override { QApplication::processEvents(); }

  // A store reading and writing the test's own file; its re-read timer only fires when told.
  std::unique_ptr<ZQFanPreferencesStore> makeStore() {
    auto [timer, state] = FakeTimer::make();
    return std::make_unique<ZQFanPreferencesStore>(folder / "preferences.json", std::move(timer));
  }

  // Answers every held message and every later one, and lets the operations end.
  void releaseHelper() {
    answerEverything();
    while (!platform->helper.unanswered.empty()) platform->helper.answer();
    ZQFanServiceTest::settle();
  }

  static QString q(const char* utf8) { return QString::fromUtf8(utf8); }

  ZQTest::TemporaryFolder folder;
};

}  // namespace ZQFanPanelTest
