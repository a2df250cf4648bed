// Starting a fan-service operation from a view: follow-ups run after the operation, and only while the
// view exists.

#include <QWidget>

#include <algorithm>

#include "ZQFanCommand.h"
#include "ZQFanPanelTestFixture.h"

namespace ZQFanPanelTest {
namespace {

using Mode = ZQFanMode;

TEST_F(PanelTest, AFollowUpRunsAfterTheOperationOnlyWhileItsViewExists) {
  for (bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "view destroyed meanwhile" : "view kept");
    platform->helper.responder = nullptr;
    auto view = std::make_unique<QWidget>();
    std::vector<Mode> seen;
    zqStartTask(view.get(), service->select(destroyed ? Mode::manual : Mode::maximum, ZQFanCurve{}),
                [&] { seen.push_back(service->mode()); });
    ZQFanServiceTest::settle();
    // The press has returned; the helper's reply is held, so the operation is still running.
    EXPECT_TRUE(service->busy());
    EXPECT_TRUE(seen.empty());
    if (destroyed) view.reset();
    releaseHelper();
    EXPECT_FALSE(service->busy());
    if (destroyed) {
      EXPECT_TRUE(seen.empty());
      EXPECT_EQ(service->mode(), Mode::manual);  // the operation itself still ran to its end
    } else {
      EXPECT_EQ(seen, std::vector<Mode>{Mode::maximum});
    }
  }
  const auto sent = platform->helper.take();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "apply"), 2);
}

TEST_F(PanelTest, AnOperationThatEndsAtOnceRunsItsFollowUpWithinThePress) {
  platform->worker->hold();
  auto first = service->select(Mode::maximum, ZQFanCurve{});  // keeps the service busy
  QWidget view;
  int followUps = 0;
  zqStartTask(&view, service->select(Mode::manual, ZQFanCurve{}), [&] { ++followUps; });
  EXPECT_EQ(followUps, 1);
  zqStartTask(&view, service->refresh());  // no follow-up: simply let go
  platform->worker->release();
  releaseHelper();
  EXPECT_EQ(service->mode(), Mode::maximum);
  EXPECT_EQ(followUps, 1);
}

}  // namespace
}  // namespace ZQFanPanelTest
