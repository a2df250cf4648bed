/*
 * Tests a status item's content view, which draws a turning icon beside lines of text, along with
 * the status bar that holds it and the palette that follows the workspace. Most tests build a
 * StatusItem, call update() with a speed and a validity in seconds, then move its clock by hand
 * and look at the animation state, the icon angle or the painted regions. The clock stands still
 * unless a test moves it, while the timers behind the ticks run in real time, so a test steps the
 * clock first and then waits for a tick. Colours and placement are read back from rendered images.
 */
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>

#include "NSStatusBar.h"
#include "NSWindowOcclusion.h"
#include "NSWorkspace.h"
#include "ToolTestSupport.h"
#include "ZQFanAppearance.h"
#include "ZQFanStatusContentView.h"
#include "ZQToolTheme.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const ZQFanMenuReadout oneSpeed{{"1200 rpm"}, "Fan"};

// A status item button in a shown window, with a content view on a stepped clock and a workspace of
// its own (no bus: notifications come only from the test).
struct StatusItem {
  // Seconds on the view's clock. The view reads it through a lambda that captures this, so a
  // StatusItem must not be copied or moved.
  double now = 100;
  // Declared before the window so that it is destroyed after it: the view inside the window holds
  // a pointer to this workspace.
  NSWorkspace workspace;
  QWidget window;
  NSStatusBarButton* button = new NSStatusBarButton(&window);
  ZQFanStatusContentView* view = new ZQFanStatusContentView(button, [this] { return now; }, &workspace);

  explicit StatusItem(bool show = true) {
    window.resize(120, 24);
    button->setGeometry(0, 0, 100, 24);
    view->setGeometry(0, 0, 100, 24);
    if (show) ZQToolTest::settle(&window);
  }
  // The order of the arguments differs from update(): validity comes first here, because it is
  // what the tests vary most, and last there.
  void spin(double validFor = 5, double rpm = 1200, bool animates = true) {
    view->update(oneSpeed, rpm, animates, validFor);
    QApplication::processEvents();
  }
};

TEST(ZQFanStatusContentView, TheIconTurnsOnlyWhileEveryConditionHolds) {
  // The defaults describe a running icon but expect it to stand still. A row therefore changes a
  // single condition and leaves out the rest, and only the first row sets turns to true.
  struct Case {
    const char* name;
    std::function<void(StatusItem&)> before;
    double rpm = 1200;
    bool animates = true;
    double validFor = 5;
    bool shown = true;
    bool turns = false;
  };
  const auto nothing = [](StatusItem&) {};
  const std::vector<Case> cases = {
      {"every condition holds", nothing, 1200, true, 5, true, true},
      {"animation off", nothing, 1200, false},
      {"speed 0", nothing, 0},
      {"negative speed", nothing, -1},
      {"speed above 30000", nothing, 35000},
      {"speed not a number", nothing, nan},
      {"validity 0", nothing, 1200, true, 0},
      {"validity negative", nothing, 1200, true, -1},
      {"validity not a number", nothing, 1200, true, nan},
      {"machine asleep", [](StatusItem& s) { s.workspace.prepareForSleep(true); }},
      {"screens asleep", [](StatusItem& s) { s.workspace.screenSaverActiveChanged(true); }},
      {"reduce motion", [](StatusItem& s) { s.workspace.setReduceMotionOverride(true); }},
      {"no window yet", nothing, 1200, true, 5, false},
      {"window hidden", [](StatusItem& s) { s.window.hide(); }},
      {"button hidden", [](StatusItem& s) { s.button->hide(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusItem item(c.shown);
    // Runs ahead of spin(), so the condition is already in force when the speed arrives. The test
    // below covers conditions that change while the icon turns.
    c.before(item);
    item.spin(c.validFor, c.rpm, c.animates);
    EXPECT_EQ(item.view->isAnimating(), c.turns);
  }
}

TEST(ZQFanStatusContentView, SleepReduceMotionAndExpiryStopAndRestartTheIcon) {
  StatusItem item;
  item.spin(5);
  ASSERT_TRUE(item.view->isAnimating());

  item.workspace.prepareForSleep(true);
  EXPECT_FALSE(item.view->isAnimating());
  item.workspace.prepareForSleep(false);
  EXPECT_TRUE(item.view->isAnimating());
  item.workspace.screenSaverActiveChanged(true);
  EXPECT_FALSE(item.view->isAnimating());
  // The speed was given at 100 for 5 s and the clock now says 106, so waking the screens must not
  // start the icon again.
  item.now += 6;  // the speed expired while the screens slept
  item.workspace.screenSaverActiveChanged(false);
  EXPECT_FALSE(item.view->isAnimating());

  item.spin(5);
  item.workspace.setReduceMotionOverride(true);
  EXPECT_FALSE(item.view->isAnimating());
  const double angle = item.view->iconAngle();
  // The new speed came at 106 and holds until 111. At 107 it is still valid, so lifting reduce
  // motion restarts the icon without another update.
  item.now += 1;
  item.workspace.setReduceMotionOverride(false);
  EXPECT_TRUE(item.view->isAnimating());
  EXPECT_EQ(item.view->iconAngle(), angle);  // ramps up again from where it stood

  // A speed valid for 5 s stops on the first tick after it expired.
  item.spin(5);
  // Given at 107, the speed ends at 112. At 111.9 the real wait lets ticks run and the icon keeps
  // turning; at 112.1 the next tick stops it.
  item.now += 4.9;
  QTest::qWait(100);
  EXPECT_TRUE(item.view->isAnimating());
  item.now += 0.2;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !item.view->isAnimating(); }, 2000));
}

TEST(ZQFanStatusContentView, OnlyTheOwnWindowsOcclusionIsFollowed) {
  StatusItem item;
  QWidget other;
  ZQToolTest::settle(&other);
  item.spin(5);
  ASSERT_TRUE(item.view->isAnimating());
  // Expired, but nothing has looked yet: no event runs between these calls, so no tick either.
  item.now += 10;
  // A notice for another window must not even make the view check its conditions: a check would
  // find the speed expired and stop the icon. The notice for its own window does just that.
  NSWindowOcclusionCenter::defaultCenter().post(other.windowHandle());
  EXPECT_TRUE(item.view->isAnimating());
  NSWindowOcclusionCenter::defaultCenter().post(item.window.windowHandle());
  EXPECT_FALSE(item.view->isAnimating());
}

TEST(ZQFanStatusContentView, ShutdownStopsTheIconAndEveryObserver) {
  StatusItem item;
  EXPECT_EQ(item.view->observerCount(), 6);
  item.spin(5);
  const double angle = item.view->iconAngle();
  // Stops the icon where it stands: the angle is kept, not reset.
  item.view->shutdown();
  EXPECT_FALSE(item.view->isAnimating());
  EXPECT_EQ(item.view->observerCount(), 0);
  EXPECT_EQ(item.view->iconAngle(), angle);
  // Sleep is no longer followed; a later update still starts the icon.
  item.workspace.prepareForSleep(true);
  item.spin(5);
  EXPECT_TRUE(item.view->isAnimating());
}

// Collects the regions a widget is asked to paint.
struct PaintWatch : QObject {
  // Adds up the regions of all paint events since the filter was installed, in the watched
  // widget's coordinates.
  QRegion painted;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
    // Lets the event through, so the widget still paints as usual.
    return false;
  }
};

TEST(ZQFanStatusContentView, IconPlacementWidthAndUnchangedLines) {
  StatusItem item;
  item.view->update({{}, ""}, 0, false, 0);
  item.view->setGeometry(0, 0, 22, 24);
  // Without lines the width is the icon of 14 with 4 on either side. The icon is centred in the
  // height: (24 - 14) / 2 = 5. With text its left margin grows to 6, as checked below.
  EXPECT_EQ(item.view->preferredWidth(), 22);
  EXPECT_EQ(item.view->iconFrame(), QRect(4, 5, 14, 14));

  item.view->update(oneSpeed, 0, false, 0);
  item.view->setGeometry(0, 0, int(item.view->preferredWidth()), 24);
  EXPECT_EQ(item.view->iconFrame(), QRect(6, 5, 14, 14));
  EXPECT_EQ(item.view->preferredWidth(), ZQFanStatusContentView::preferredWidth(oneSpeed));
  // Flushes the paints caused by the new lines and geometry. Left pending, they would reach the
  // watch and count as repaints of the text.
  QApplication::processEvents();

  // The same lines with a new speed repaint only the icon, which turns at that speed.
  PaintWatch watch;
  item.view->installEventFilter(&watch);
  item.view->update(oneSpeed, 2000, true, 5);
  item.now += 0.2;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !watch.painted.isEmpty(); }, 2000)) << "the turning icon was never repainted";
  // Inside the icon's frame, not merely overlapping it.
  EXPECT_TRUE(item.view->iconFrame().contains(watch.painted.boundingRect()));
  EXPECT_EQ(item.view->lines(), QStringList{"1200 rpm"});
}

TEST(ZQFanStatusContentView, TurningDrawsKeptFramesAndLeavesTheTextAlone) {
  StatusItem item;
  // The validity of 50 s outlasts the eight steps of 0.2 s below, so expiry cannot stop the icon
  // during the test.
  item.view->update({{"1200 rpm", "980 rpm"}, ""}, 1200, true, 50);
  item.view->setGeometry(0, 0, int(item.view->preferredWidth()), 24);
  QApplication::processEvents();
  ASSERT_TRUE(item.view->isAnimating());
  PaintWatch watch;
  item.view->installEventFilter(&watch);
  const int renders = item.view->artworkRenders();
  std::vector<double> angles;
  for (int frame = 0; frame < 8; ++frame) {
    // The angle depends on this clock, so without the step a tick would find no time passed and
    // the wait would run out.
    item.now += 0.2;
    const double before = item.view->iconAngle();
    (void)QTest::qWaitFor([&] { return item.view->iconAngle() != before; }, 1000);  // the set below says whether it turned
    angles.push_back(item.view->iconAngle());
  }
  // A set drops duplicates, so the sizes match only if all eight angles differ. A wait that timed
  // out leaves a repeated angle and fails here.
  EXPECT_EQ(std::set<double>(angles.begin(), angles.end()).size(), angles.size());  // it did turn
  EXPECT_EQ(item.view->artworkRenders(), renders);  // from the symbol rendered once
  EXPECT_FALSE(watch.painted.isEmpty()) << "no frame reached the screen";
  EXPECT_TRUE(item.view->iconFrame().contains(watch.painted.boundingRect()));
  EXPECT_EQ(item.view->serverFrames(), 0);  // no X server offscreen: Qt paints the frames
}

// The colour the view draws with, over black: the only channel its pixels light up.
QColor inkOf(StatusItem& item) {
  const QImage image = ZQToolTest::render(&item.window, Qt::black);
  // Keeps the maximum of each channel over the whole image, so the result can combine different
  // pixels. Two inks used side by side would both show.
  int r = 0, g = 0, b = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      r = std::max(r, c.red()), g = std::max(g, c.green()), b = std::max(b, c.blue());
    }
  return QColor(r, g, b);
}

TEST(ZQFanStatusContentView, TextAndIconTakeTheButtonsStateColour) {
  StatusItem item;
  QPalette palette = item.window.palette();
  // The window and highlight backgrounds are black and each text role has a primary colour of its
  // own, so a lit channel names the role that was used.
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::red);
  palette.setColor(QPalette::HighlightedText, Qt::green);
  palette.setColor(QPalette::Highlight, Qt::black);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, Qt::blue);
  item.window.setPalette(palette);
  item.view->update({{"52°C", "1200 rpm"}, ""}, 0, false, 0);
  item.view->setGeometry(0, 0, int(item.view->preferredWidth()), 24);
  QApplication::processEvents();

  struct Case { const char* name; std::function<void()> set; QColor ink; };
  // The cases build on each other and nothing is reset between them: the button is still
  // emphasized when it is disabled, so the last case also shows that disabled wins.
  for (const Case& c : {Case{"label", [] {}, Qt::red},
                        Case{"emphasized", [&] { item.button->setBackgroundStyle(NSBackgroundStyle::emphasized); }, Qt::green},
                        Case{"disabled", [&] { item.button->setEnabled(false); }, Qt::blue}}) {
    c.set();
    const QColor ink = inkOf(item);
    // Text and icon are antialiased: the brightest pixel of each channel shows which colours were used.
    EXPECT_EQ(ink.red() > 200, c.ink == Qt::red) << c.name;
    EXPECT_EQ(ink.green() > 200, c.ink == Qt::green) << c.name;
    EXPECT_EQ(ink.blue() > 200, c.ink == Qt::blue) << c.name;
  }
  // Without a status bar button around it nothing is drawn.
  QWidget plain;
  plain.setPalette(palette);
  auto* lone = new ZQFanStatusContentView(&plain, [] { return 0.0; }, &item.workspace);
  lone->update(oneSpeed, 0, false, 0);
  plain.resize(80, 24);
  lone->resize(80, 24);
  ZQToolTest::settle(&plain);
  // The point lies within the frame the icon has beside text, 6 to 20 across and 5 to 19 down.
  EXPECT_EQ(ZQToolTest::render(&plain, Qt::black).pixelColor(10, 12), QColor(Qt::black));
}

TEST(ZQFanStatusContentView, TheIconRendersOncePerButtonState) {
  StatusItem item;
  item.window.setPalette(ZQToolTest::palette(false));
  ZQToolTest::render(&item.window);
  ZQToolTest::render(&item.window);
  // The key identifies the kept artwork. Its first part follows the palette and its third the
  // highlight, and it ends with the icon's size. Drawing again under an unchanged key must not add
  // a render, so two draws per palette leave the count at 1 and then 2.
  EXPECT_EQ(item.view->artworkKey(), "light/0/false/true/{14, 14}");
  EXPECT_EQ(item.view->artworkRenders(), 1);
  item.window.setPalette(ZQToolTest::palette(true));
  ZQToolTest::render(&item.window);
  ZQToolTest::render(&item.window);
  EXPECT_EQ(item.view->artworkKey(), "dark/0/false/true/{14, 14}");
  EXPECT_EQ(item.view->artworkRenders(), 2);
  item.button->setHighlighted(true);
  ZQToolTest::render(&item.window);
  EXPECT_EQ(item.view->artworkKey(), "dark/0/true/true/{14, 14}");
  EXPECT_EQ(item.view->artworkRenders(), 3);
}

TEST(ZQFanStatusContentView, TheIconsInkIsCentredInItsFrame) {
  // The icon turns about the centre of its frame, so its ink's centroid must sit there.
  StatusItem item;
  QPalette palette = item.window.palette();
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::white);
  item.window.setPalette(palette);
  // No lines, so the icon is the only ink; text would pull the centroid to the right.
  item.view->update({{}, ""}, 0, false, 0);
  item.view->setGeometry(0, 0, 22, 24);
  QApplication::processEvents();
  // Four image pixels per unit, so that the centroid can be judged to a fraction of a unit.
  constexpr double scale = 4;
  QImage image(QSize(120, 24) * scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::black);
  item.window.render(&image);
  double total = 0;
  QPointF moment;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const double ink = image.pixelColor(x, y).redF();
      total += ink;
      // Weighs the middle of each pixel by its brightness. Dividing by the total gives the
      // centroid in image pixels, and dividing by the scale brings it back to widget units.
      moment += ink * QPointF(x + 0.5, y + 0.5);
    }
  ASSERT_GT(total, 0);
  const QPointF centroid = moment / total / scale;
  // Converted to QRectF because QRect::center() works in whole numbers: for the frame at 4, 5 with
  // size 14 it gives 10, 11, while the true centre is 11, 12.
  const QPointF centre = QRectF(item.view->iconFrame()).center();
  EXPECT_NEAR(centroid.x(), centre.x(), 0.15);
  EXPECT_NEAR(centroid.y(), centre.y(), 0.15);
}

TEST(NSStatusBar, TheStripSitsTopRightAndPassesClicksToTheButton) {
  // One bar shared by the whole process, which is why the test removes its items and sets the
  // strip presentation at the end.
  NSStatusBar& bar = NSStatusBar::systemStatusBar();
  bar.setPresentation(NSStatusBar::Presentation::tray);  // no tray host offscreen: falls back to the strip
  NSStatusItem* first = bar.statusItem(30);
  NSStatusItem* second = bar.statusItem(40);
  ASSERT_TRUE(first->stripWindow() && second->stripWindow());
  EXPECT_EQ(first->trayIcon(), nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // QRect::right() is the last column inside the screen, hence the + 1. Items stack leftwards from
  // the edge: the first starts 30 from it and the second 30 + 40 = 70. Once the first is 50 wide,
  // the second moves to 90.
  EXPECT_EQ(first->stripWindow()->geometry(), QRect(screen.right() + 1 - 30, screen.top(), 30, 24));
  EXPECT_EQ(second->stripWindow()->geometry(), QRect(screen.right() + 1 - 70, screen.top(), 40, 24));
  first->setLength(50);
  EXPECT_EQ(second->stripWindow()->geometry().left(), screen.right() + 1 - 90);

  auto* view = new ZQFanStatusContentView(second->button());
  view->update(oneSpeed, 0, false, 0);
  view->setGeometry(second->button()->rect());
  ZQToolTest::settle(second->stripWindow());
  QSignalSpy clicked(second->button(), &QAbstractButton::clicked);
  // Through the window, so the click is routed to whatever is under it: the view lets it through.
  QTest::mouseClick(second->stripWindow()->windowHandle(), Qt::LeftButton, {}, QPoint(20, 12));
  EXPECT_EQ(clicked.count(), 1);
  view->shutdown();
  bar.removeStatusItem(first);
  bar.removeStatusItem(second);
  bar.setPresentation(NSStatusBar::Presentation::strip);
}

}  // namespace

namespace {

TEST(ZQFanAppearance, TheApplicationPaletteFollowsTheWorkspace) {
  // The palette belongs to the whole application, so it is saved here and put back at the end for
  // the tests that follow.
  const QPalette before = QApplication::palette();
  NSWorkspace workspace;
  {
    // Following lasts as long as this object lives. It sets the palette at once, without waiting
    // for a change; after the inner block a change to the workspace leaves the palette dark.
    auto following = ZQFanFollowAppearance(workspace);
    EXPECT_EQ(ZQToolTheme::appearance(QApplication::palette()), ZQToolTheme::Appearance::light);
    workspace.setDarkAppearanceOverride(true);
    EXPECT_EQ(ZQToolTheme::appearance(QApplication::palette()), ZQToolTheme::Appearance::dark);
  }
  workspace.setDarkAppearanceOverride(false);  // no longer followed
  EXPECT_EQ(ZQToolTheme::appearance(QApplication::palette()), ZQToolTheme::Appearance::dark);
  QApplication::setPalette(before);
}

}  // namespace
