// The popover's footer, action style, error banner and helper prompt, and the window's helper card,
// on the real fan service over the fakes.

#include <QAbstractButton>
#include <QSignalSpy>

#include "ZQFanWindowCards.h"
#include "ZQFanPopoverCardsFooterAlert.h"
#include "ZQFanPanelTestFixture.h"
#include "ZQToolButton.h"
#include "ZQToolTheme.h"

namespace ZQFanPanelTest {
namespace {

using namespace ZQFanServiceTest;

// A missing child is reported by name and null is returned. gtest's ASSERT macros need a void
// function, so this one uses EXPECT.
template <class T = QAbstractButton>
T* child(QWidget& parent, const char* name) {
  T* found = parent.findChild<T*>(QString::fromUtf8(name));
  EXPECT_TRUE(found) << name;
  return found;
}

// Each button has its own spy, and the counts are read again after other clicks to show that one
// button does not set off another's signal.
TEST_F(PanelTest, FooterShowsTheUptimeAndTellsWhichOfItsThreeButtonsWasPressed) {
  ZQFanPopoverFooter footer;
  QSignalSpy refreshes(&footer, &ZQFanPopoverFooter::refreshRequested);
  QSignalSpy settings(&footer, &ZQFanPopoverFooter::settingsRequested);
  QSignalSpy quits(&footer, &ZQFanPopoverFooter::quitRequested);
  footer.sync(0);
  ZQToolTest::settle(&footer);
  EXPECT_EQ(footer.uptimeLine(), q("已开机 0 小时 0 分钟"));
  // 90060 s is 86400 + 3600 + 60: one day, one hour and one minute. Once days are shown, the
  // minute is left out.
  footer.sync(90060);
  EXPECT_EQ(footer.uptimeLine(), q("已开机 1 天 1 小时"));

  child(footer, "footerRefresh")->click();
  EXPECT_EQ(refreshes.count(), 1);
  child(footer, "footerSettings")->click();
  EXPECT_EQ(settings.count(), 1);
  EXPECT_EQ(quits.count(), 0);  // quitting only asks
  child(footer, "footerQuit")->click();
  EXPECT_EQ(quits.count(), 1);
  EXPECT_EQ(refreshes.count(), 1);
  EXPECT_EQ(child(footer, "footerQuit")->toolTip(), q("退出 Ventora"));
  EXPECT_EQ(child(footer, "footerRefresh")->accessibleName(), q("刷新风扇与温度"));
  EXPECT_EQ(child(footer, "footerSettings")->property("symbol").toString(), QStringLiteral("gearshape"));

  localization.engine().setLanguage(ZQFanLanguage::english);
  // The footer is told to reread its texts after the language changes.
  footer.retranslate();
  EXPECT_EQ(child(footer, "footerQuit")->toolTip().toStdString(), ZQFanLocalization::string("退出 Ventora"));
  // Equality with the lookup would also hold if the lookup handed back the Chinese key, so this
  // line proves that the text really changed.
  EXPECT_NE(child(footer, "footerQuit")->toolTip(), q("退出 Ventora"));
}

TEST_F(PanelTest, ActionStyleIsWhiteOnBlueOrBlueOnSoftBlueAndDimsOnlyWhilePressed) {
  for (auto kind : {ZQFanPopoverActionButton::Kind::prominent, ZQFanPopoverActionButton::Kind::plain}) {
    ZQFanPopoverActionButton button(kind, q("应用曲线"));
    button.resize(button.sizeHint());
    ZQToolTest::settle(&button);
    // Near the left edge at mid-height the pixel shows the button's fill rather than its title.
    const QPoint fillPoint(4, button.height() / 2);
    const QColor fill = button.buttonStyle().fill();
    // The fill may be translucent, so the expected colour is the fill laid over the same white
    // that the button is rendered on.
    EXPECT_TRUE(ZQToolTest::near(ZQToolTest::render(&button, Qt::white).pixelColor(fillPoint), ZQToolTest::over(fill, Qt::white)));
    button.setEnabled(false);  // no disabled look
    EXPECT_TRUE(ZQToolTest::near(ZQToolTest::render(&button, Qt::white).pixelColor(fillPoint), ZQToolTest::over(fill, Qt::white)));
    // Enabled again before it is pressed, so the dimming measured next comes from the press alone.
    button.setEnabled(true);
    button.setDown(true);
    QColor dimmed = fill;
    // Pressing scales the fill's own alpha by 0.7, so an opaque fill drops to 0.7 and a soft one
    // in proportion.
    dimmed.setAlphaF(fill.alphaF() * 0.7);
    EXPECT_TRUE(ZQToolTest::near(ZQToolTest::render(&button, Qt::white).pixelColor(fillPoint), ZQToolTest::over(dimmed, Qt::white)));
  }
  EXPECT_EQ(ZQFanMenuActionStyle(ZQFanMenuActionStyle::Prominence::prominent).foreground(), QColor(Qt::white));
  EXPECT_EQ(ZQFanMenuActionStyle(ZQFanMenuActionStyle::Prominence::plain).foreground(), ZQToolTheme::blue());
}

TEST_F(PanelTest, ErrorBannerShowsReceivedTextPlainAndInTheCurrentLanguage) {
  QWidget panel;
  auto* banner = new ZQFanPopoverErrorBanner(&panel);
  ZQToolTest::settle(&panel);
  EXPECT_TRUE(banner->isHidden());
  banner->setError("<b>x</b><img src=/etc/passwd>");
  EXPECT_FALSE(banner->isHidden());
  // The markup comes back character for character, as text.
  EXPECT_EQ(banner->text(), QStringLiteral("<b>x</b><img src=/etc/passwd>"));
  // A message received in English shows in the interface language.
  banner->setError(english("退出后将停止温度监测，并交还系统调速。"));
  // The fixture runs in simplified Chinese, so the banner has to find the Chinese text that
  // belongs to the English message it was given.
  EXPECT_EQ(banner->text(), q("退出后将停止温度监测，并交还系统调速。"));
  banner->setError(std::nullopt);
  EXPECT_TRUE(banner->isHidden());
}

// The defaults describe an idle service and one fan, so a test names only what it varies.
ZQFanHelperState helperState(int status, bool busy = false, std::optional<std::int64_t> fanCount = 1) {
  return {ZQFanHelperStatusFromInteger(status), busy, fanCount};
}

TEST_F(PanelTest, HelperPromptFollowsTheStatusAndReportsItsButton) {
  struct Case { int status; const char* title; const char* button; };
  // Statuses 0 and 3 share one wording, while 2 has its own title and button text. The accessible
  // name checked below stays the same for all three.
  for (const Case& c : {Case{0, "开启转速调节", "启用"}, Case{3, "开启转速调节", "启用"}, Case{2, "等待允许风扇控制", "去允许"}}) {
    SCOPED_TRACE(c.status);
    ZQFanPopoverHelperPrompt prompt;
    prompt.sync(helperState(c.status));
    ZQToolTest::settle(&prompt);
    EXPECT_EQ(prompt.title(), q(c.title));
    EXPECT_EQ(prompt.button()->text(), q(c.button));
    EXPECT_EQ(prompt.button()->accessibleName(), q("启用风扇控制服务"));
    EXPECT_EQ(prompt.button()->objectName(), QStringLiteral("helperPromptButton"));
    QSignalSpy requests(&prompt, &ZQFanHelperPanel::enableRequested);
    // The prompt only sends a request, and the same signal is sent whatever the status and button
    // text.
    prompt.button()->click();
    EXPECT_EQ(requests.count(), 1);
  }
}

TEST_F(PanelTest, PromptAndCardReadTheLanguageOnEverySync) {
  ZQFanPopoverHelperPrompt prompt;
  ZQFanHelperCard card;
  for (ZQFanHelperPanel* panel : {static_cast<ZQFanHelperPanel*>(&prompt), static_cast<ZQFanHelperPanel*>(&card)})
    panel->sync(helperState(2));
  // Only the language changes between the two rounds; the state is identical. A sync that returned
  // early on an unchanged state would leave the old texts and fail.
  localization.engine().setLanguage(ZQFanLanguage::english);
  for (ZQFanHelperPanel* panel : {static_cast<ZQFanHelperPanel*>(&prompt), static_cast<ZQFanHelperPanel*>(&card)})
    panel->sync(helperState(2));
  EXPECT_EQ(prompt.title().toStdString(), english("等待允许风扇控制"));
  EXPECT_NE(prompt.title(), q("等待允许风扇控制"));
  EXPECT_EQ(prompt.button()->accessibleName().toStdString(), english("启用风扇控制服务"));
  EXPECT_EQ(card.button()->text().toStdString(), english("打开系统设置"));
  EXPECT_NE(card.button()->text(), q("打开系统设置"));
}

TEST_F(PanelTest, PromptAndCardButtonsAreDisabledWhileTheServiceIsBusy) {
  ZQFanPopoverHelperPrompt prompt;
  QWidget panel;
  auto* card = new ZQFanHelperCard(&panel);
  ZQToolTest::settle(&panel);
  // Busy comes first and idle second, so the buttons must also become usable again on the same
  // widgets.
  for (bool busy : {true, false}) {
    SCOPED_TRACE(busy);
    prompt.sync(helperState(0, busy));
    card->sync(helperState(0, busy));
    EXPECT_EQ(prompt.button()->isEnabled(), !busy);
    EXPECT_EQ(card->button()->isEnabled(), !busy);
  }
}

TEST_F(PanelTest, HelperCardShowsOnlyWhileNeededAndHidesOnceEnabled) {
  struct Case { int status; std::optional<std::int64_t> fanCount; bool shown; const char* title; const char* button; };
  // An unknown fan count still shows the card, while a count of 0 hides it even at status 0, which
  // shows it otherwise.
  const std::vector<Case> cases = {
      {1, 1, false, "", ""},
      {0, std::nullopt, true, "启用风扇调速", "启用控制"},
      {3, std::nullopt, true, "启用风扇调速", "启用控制"},
      {2, 2, true, "等待系统允许风扇控制", "打开系统设置"},
      {0, 0, false, "", ""},  // a Mac without fans
  };
  QWidget panel;
  // One card goes through all rows in order, so it has to appear after being hidden and hide again
  // after being shown.
  auto* card = new ZQFanHelperCard(&panel);
  // isVisible() is true only if the parents are shown too, so the panel must be on screen for the
  // check below to mean anything.
  panel.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    card->sync(helperState(c.status, false, c.fanCount));
    ZQToolTest::settle(&panel);
    EXPECT_EQ(card->isVisible(), c.shown);
    // A hidden card's texts are not checked, which is why those rows leave them empty.
    if (!c.shown) continue;
    EXPECT_EQ(card->title(), q(c.title));
    EXPECT_EQ(card->button()->text(), q(c.button));
  }
}

}  // namespace
}  // namespace ZQFanPanelTest
