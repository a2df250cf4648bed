// Window views as sampling consumers: registration follows real appearances, page switches and the
// visibility value, never minimising, and ends with the view; polling follows.

#include <QHideEvent>
#include <QShowEvent>
#include <QSpontaneKeyEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ZQFanPanelTestFixture.h"
#include "ZQFanSamplingConsumer.h"
#include "ZQToolEnvironment.h"

namespace ZQFanPanelTest {
namespace {

using namespace std::chrono_literals;

class ConsumerTest : public PanelTest {
 protected:
  // Whether the service samples on its own within the next polling interval.
  bool polling() {
    const int before = platform->worker->samples;
    platform->clock->advance(2s);
    ZQFanServiceTest::settle();
    return platform->worker->samples > before;
  }
};

TEST_F(ConsumerTest, RegistrationFollowsAppearancePageVisibilityAndDestruction) {
  auto owner = std::make_unique<QWidget>();
  QWidget& window = *owner;
  auto* pages = new QStackedWidget(&window);
  auto* column = new QVBoxLayout(&window);
  column->addWidget(pages);
  auto* dashboard = new QWidget;
  auto* settings = new QWidget;
  pages->addWidget(dashboard);
  pages->addWidget(settings);
  int appearances = 0;
  new ZQFanSamplingConsumer(dashboard, *service, "dashboard", [&] { ++appearances; });
  new ZQFanSamplingConsumer(settings, *service, "settings");
  EXPECT_FALSE(polling());

  ZQToolTest::settle(&window);
  EXPECT_EQ(appearances, 1);
  EXPECT_TRUE(polling());

  // A page switch: the dashboard withdraws, the settings register.
  int reads = platform->statusReads;
  pages->setCurrentWidget(settings);
  EXPECT_EQ(platform->statusReads, reads + 1);  // registering re-reads the status
  EXPECT_TRUE(polling());

  // The window's visibility value: false withdraws, an unchanged value calls nothing, true registers.
  ZQToolEnvironment::setVisible(&window, false);
  EXPECT_FALSE(polling());
  reads = platform->statusReads;
  ZQToolEnvironment::setVisible(&window, false);
  EXPECT_EQ(platform->statusReads, reads);
  ZQToolEnvironment::setVisible(&window, true);
  EXPECT_EQ(platform->statusReads, reads + 1);
  EXPECT_TRUE(polling());

  // Minimising and restoring are not appearances: the window system hides and shows the views
  // spontaneously.
  pages->setCurrentWidget(dashboard);
  EXPECT_EQ(appearances, 2);
  QHideEvent minimised;
  QSpontaneKeyEvent::setSpontaneous(&minimised);
  qApp->notify(dashboard, &minimised);
  QShowEvent restored;
  QSpontaneKeyEvent::setSpontaneous(&restored);
  qApp->notify(dashboard, &restored);
  EXPECT_EQ(appearances, 2);
  EXPECT_TRUE(polling());

  // Closing the window, and destroying it while shown, withdraw.
  window.hide();
  EXPECT_FALSE(polling());
  window.show();
  EXPECT_EQ(appearances, 3);
  EXPECT_TRUE(polling());
  owner.reset();
  EXPECT_FALSE(polling());
}

}  // namespace
}  // namespace ZQFanPanelTest
