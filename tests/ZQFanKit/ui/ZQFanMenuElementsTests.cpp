// The popover's footer, action style, error banner and helper prompt, and the window's helper card,
// on the real fan service over the fakes.

#include <QAbstractButton>

#include "ZQFanHelperPrompts.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanMenuElements.h"
#include "ZQFanPanelTestFixture.h"
#include "ZQToolButton.h"
#include "ZQToolTheme.h"

namespace ZQFanPanelTest {
namespace {

using namespace ZQFanServiceTest;
// The key under which the fake platform keeps the helper's registration status.
const std::string current(ZQFanHelperIdentity::plist);

// Finds an element by its object name, as a button unless another type is given. A missing name is
// reported with the name in the message but does not stop the test.
template <class T = QAbstractButton>
T* child(QWidget& parent, const char* name) {
  T* found = parent.findChild<T*>(QString::fromUtf8(name));
  EXPECT_TRUE(found) << name;
  return found;
}

// Refresh goes to the service, while settings and quit just run the callbacks given to the footer.
// The counters show that each button reaches its own action and no other.
TEST_F(PanelTest, FooterShowsTheUptimeAndRunsItsThreeButtons) {
  int settings = 0, quits = 0;
  ZQFanMenuFooter footer(*service, [&] { ++settings; }, [&] { ++quits; });
  ZQToolTest::settle(&footer);
  EXPECT_EQ(footer.uptimeLine(), q("已开机 0 小时 0 分钟"));

  // The next sample reports 90060 seconds: 86400 + 3600 + 60, one day, one hour and one minute.
  // From a full day on the text drops the minutes, so it reads 1 day 1 hour.
  platform->worker->next.uptime = 90060;
  child(footer, "footerRefresh")->click();
  ZQFanServiceTest::settle();
  EXPECT_EQ(platform->worker->samples, 1);
  EXPECT_EQ(footer.uptimeLine(), q("已开机 1 天 1 小时"));

  child(footer, "footerSettings")->click();
  EXPECT_EQ(settings, 1);
  EXPECT_EQ(quits, 0);  // quitting only asks
  child(footer, "footerQuit")->click();
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(child(footer, "footerQuit")->toolTip(), q("退出 Ventora"));
  EXPECT_EQ(child(footer, "footerRefresh")->accessibleName(), q("刷新风扇与温度"));
  EXPECT_EQ(child(footer, "footerSettings")->property("symbol").toString(), QStringLiteral("gearshape"));

  localization.engine().setLanguage(ZQFanLanguage::english);
  footer.sync();
  EXPECT_EQ(child(footer, "footerQuit")->toolTip().toStdString(), ZQFanLocalization::string("退出 Ventora"));
  // A text with no translation would fall back to its source and still equal the looked-up string
  // above, so this line makes sure the tool tip really changed.
  EXPECT_NE(child(footer, "footerQuit")->toolTip(), q("退出 Ventora"));
}

// Renders both kinds over white and compares one pixel with the fill blended by hand. Disabled
// must look like enabled; pressed keeps the colour with its alpha multiplied by 0.7.
TEST_F(PanelTest, ActionStyleIsWhiteOnBlueOrBlueOnSoftBlueAndDimsOnlyWhilePressed) {
  for (auto kind : {ZQFanMenuActionButton::Kind::prominent, ZQFanMenuActionButton::Kind::plain}) {
    ZQFanMenuActionButton button(kind, q("应用曲线"));
    button.resize(button.sizeHint());
    ZQToolTest::settle(&button);
    // Near the left edge at half height, where the fill shows without the label over it.
    const QPoint fillPoint(4, button.height() / 2);
    const QColor fill = button.buttonStyle().fill();
    EXPECT_TRUE(ZQToolTest::near(ZQToolTest::render(&button, Qt::white).pixelColor(fillPoint), ZQToolTest::over(fill, Qt::white)));
    button.setEnabled(false);  // no disabled look
    EXPECT_TRUE(ZQToolTest::near(ZQToolTest::render(&button, Qt::white).pixelColor(fillPoint), ZQToolTest::over(fill, Qt::white)));
    button.setEnabled(true);
    button.setDown(true);
    QColor dimmed = fill;
    dimmed.setAlphaF(fill.alphaF() * 0.7);
    EXPECT_TRUE(ZQToolTest::near(ZQToolTest::render(&button, Qt::white).pixelColor(fillPoint), ZQToolTest::over(dimmed, Qt::white)));
  }
  EXPECT_EQ(ZQFanMenuActionStyle(ZQFanMenuActionStyle::Prominence::prominent).foreground(), QColor(Qt::white));
  EXPECT_EQ(ZQFanMenuActionStyle(ZQFanMenuActionStyle::Prominence::plain).foreground(), ZQToolTheme::blue());
}

// Text from outside must appear character for character, so markup in it is not rendered. Clearing
// the error hides the banner again.
TEST_F(PanelTest, ErrorBannerShowsReceivedTextPlainAndInTheCurrentLanguage) {
  QWidget panel;
  auto* banner = new ZQFanMenuErrorBanner(&panel);
  ZQToolTest::settle(&panel);
  EXPECT_TRUE(banner->isHidden());
  banner->setError("<b>x</b><img src=/etc/passwd>");
  EXPECT_FALSE(banner->isHidden());
  EXPECT_EQ(banner->text(), QStringLiteral("<b>x</b><img src=/etc/passwd>"));
  // A message received in English shows in the interface language.
  banner->setError(english("退出后将停止温度监测，并交还系统调速。"));
  EXPECT_EQ(banner->text(), q("退出后将停止温度监测，并交还系统调速。"));
  banner->setError(std::nullopt);
  EXPECT_TRUE(banner->isHidden());
}

// Statuses 0 and 3 both lead to a registration, while 2 means the user still has to allow it, so
// the button opens the login items instead. The accessible name stays the same whatever the label
// says.
TEST_F(PanelTest, HelperPromptFollowsTheStatusAndAsksTheServiceToEnable) {
  struct Case { int status; const char* title; const char* button; std::string call; };
  for (const Case& c : {Case{0, "开启转速调节", "启用", "register"}, Case{3, "开启转速调节", "启用", "register"},
                        Case{2, "等待允许风扇控制", "去允许", "loginItems"}}) {
    SCOPED_TRACE(c.status);
    platform->statuses[current] = c.status;
    // Emptied for each case so the first entry checked below belongs to this case's click.
    platform->registrations.clear();
    service->observe("status", true);  // re-reads the status
    service->observe("status", false);
    ZQFanServiceTest::settle();
    ZQFanMenuHelperPrompt prompt(*service);
    ZQToolTest::settle(&prompt);
    EXPECT_EQ(prompt.title(), q(c.title));
    EXPECT_EQ(prompt.button()->text(), q(c.button));
    EXPECT_EQ(prompt.button()->accessibleName(), q("启用风扇控制服务"));
    EXPECT_EQ(prompt.button()->objectName(), QStringLiteral("helperPromptButton"));
    prompt.button()->click();
    releaseHelper();
    // The cases share one fake helper, so its automatic answer is cleared before the next case
    // runs.
    platform->helper.responder = nullptr;
    ASSERT_FALSE(platform->registrations.empty());
    EXPECT_EQ(platform->registrations.front(), c.call);
  }
}

// The event is sent to each widget directly, so this checks their own handling of a language
// change, without a view above them passing it on.
TEST_F(PanelTest, PromptAndCardRetranslateOnALanguageChange) {
  platform->statuses[current] = 2;
  service->observe("status", true);
  ZQFanServiceTest::settle();
  ZQFanMenuHelperPrompt prompt(*service);
  ZQFanHelperCard card(*service);
  localization.engine().setLanguage(ZQFanLanguage::english);
  for (QWidget* w : {static_cast<QWidget*>(&prompt), static_cast<QWidget*>(&card)}) {
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(w, &change);
  }
  EXPECT_EQ(prompt.title().toStdString(), english("等待允许风扇控制"));
  EXPECT_NE(prompt.title(), q("等待允许风扇控制"));
  EXPECT_EQ(prompt.button()->accessibleName().toStdString(), english("启用风扇控制服务"));
  EXPECT_EQ(card.button()->text().toStdString(), english("打开系统设置"));
  EXPECT_NE(card.button()->text(), q("打开系统设置"));
  // Ends the observation started at the top under the same name; the pair must match.
  service->observe("status", false);
}

// Both widgets exist before the switch begins, so the test checks that they follow the service's
// busy state live and are not just built with it.
TEST_F(PanelTest, PromptAndCardButtonsAreDisabledWhileTheServiceIsBusy) {
  ZQFanMenuHelperPrompt prompt(*service);
  QWidget panel;
  auto* card = new ZQFanHelperCard(*service, &panel);
  ZQToolTest::settle(&panel);
  // Holding the worker keeps the switch unfinished, which is what leaves the service busy long
  // enough to be checked.
  platform->worker->hold();
  auto switching = service->select(ZQFanMode::maximum, ZQFanCurve{});
  ZQFanServiceTest::settle();
  ASSERT_TRUE(service->busy());
  EXPECT_FALSE(prompt.button()->isEnabled());
  EXPECT_FALSE(card->button()->isEnabled());
  platform->worker->release();
  releaseHelper();
  EXPECT_TRUE(prompt.button()->isEnabled());
  EXPECT_TRUE(card->button()->isEnabled());
}

// The card is hidden when the helper is enabled, and also when a sample has shown that there are
// no fans to control.
TEST_F(PanelTest, HelperCardShowsOnlyWhileNeededAndHidesOnceEnabled) {
  struct Case { int status; std::vector<ZQFanReading> fans; bool sampled; bool shown; const char* title; const char* button; };
  // The loop shares one service, so a case that does not sample runs with whatever an earlier case
  // left. The first case samples one fan, and the next two rely on that; take care when reordering
  // them.
  const std::vector<Case> cases = {
      {1, {fan(0)}, true, false, "", ""},
      {0, {}, false, true, "启用风扇调速", "启用控制"},
      {3, {}, false, true, "启用风扇调速", "启用控制"},
      {2, {fan(0), fan(1)}, true, true, "等待系统允许风扇控制", "打开系统设置"},
      {0, {}, true, false, "", ""},  // a Mac without fans
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    platform->statuses[current] = c.status;
    platform->worker->next = sample(c.fans);
    if (c.sampled) {
      answerEverything();
      finish(service->refresh());
    }
    service->observe("status", true);
    service->observe("status", false);
    ZQFanServiceTest::settle();
    QWidget panel;
    auto* card = new ZQFanHelperCard(*service, &panel);
    ZQToolTest::settle(&panel);
    // Visible rather than not hidden, which also requires the panel around the card to be shown.
    EXPECT_EQ(card->isVisible(), c.shown);
    if (!c.shown) continue;
    EXPECT_EQ(card->title(), q(c.title));
    EXPECT_EQ(card->button()->text(), q(c.button));
  }

  // Enabling from the card: the service registers, the status turns to 1 and the card goes.
  platform->statuses[current] = 0;
  platform->registrations.clear();
  platform->worker->next = sample({fan(0)});
  finish(service->refresh());
  // Observation stays on through the click and ends after the last check, so the card is tested
  // while the service is being watched.
  service->observe("status", true);
  ZQFanServiceTest::settle();
  QWidget panel;
  auto* card = new ZQFanHelperCard(*service, &panel);
  ZQToolTest::settle(&panel);
  ASSERT_TRUE(card->isVisible());
  card->button()->click();
  releaseHelper();
  // Read after the helper's work is released, as registering is part of what the click sets going.
  EXPECT_EQ(platform->registrations.front(), "register");
  EXPECT_EQ(service->helperStatus(), ZQFanHelperStatus::enabled);
  EXPECT_FALSE(card->isVisible());
  service->observe("status", false);
}

}  // namespace
}  // namespace ZQFanPanelTest
