// Frames kept on a real X server (a private Xvfb): showing one puts exactly its pixels on the screen
// at the widget's place, without Qt painting anything; frames handed over ahead come on their own, and
// stopping, clearing or moving leaves none of them behind. Skips without Xvfb.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "NSStatusBar.h"
#include "NSWindowServer.h"
#include "ZQPrivateXServer.h"

// Under the leak checker: what the D-Bus library keeps of a session connection Qt's X platform opens
// until the process ends is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

struct PaintCount : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Runs the event loop until it has waited once: frames go out before it waits.
void letTheLoopWait() {
  QEventLoop loop;
  QTimer::singleShot(5, &loop, &QEventLoop::quit);
  loop.exec();
}

QImage solid(QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// An application on a private X server.
class ServerFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto reason = ZQTest::PrivateXServer::unsupportedReason()) GTEST_SKIP() << *reason;
    server_ = std::make_unique<ZQTest::PrivateXServer>(320, 200);
    setenv("DISPLAY", server_->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
    ASSERT_TRUE(NSStatusBarServerFrames::available());
    // A white window with an icon's place in it, not shown yet.
    window_ = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    window_->setAutoFillBackground(true);
    window_->setPalette(QPalette(Qt::white));
    window_->setGeometry(40, 30, 60, 24);
    icon_ = new QWidget(window_.get());
    icon_->setGeometry(10, 5, 14, 14);
  }
  void TearDown() override {
    window_.reset();
    app_.reset();
    server_.reset();
  }

  // The window's pixels on the screen.
  static QImage screen() { return QGuiApplication::primaryScreen()->grabWindow(0, 40, 30, 60, 24).toImage(); }

  std::unique_ptr<ZQTest::PrivateXServer> server_;
  int argc_ = 1;
  char name_[5] = "test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QWidget> window_;
  QWidget* icon_ = nullptr;
};

TEST_F(ServerFramesTest, AShownFrameIsOnTheScreenAtTheWidgetsPlace) {
  QWidget& window = *window_;
  QWidget* icon = icon_;
  PaintCount count;
  window.installEventFilter(&count);
  icon->installEventFilter(&count);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Qt's own painting of the window is on the screen; from here on only the frames may change it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return count.paints > 0 && screen().pixelColor(10, 5) == QColor(Qt::white); }, 5000))
      << count.paints << " paints";
  count.paints = 0;

  NSStatusBarServerFrames frames(icon);
  EXPECT_FALSE(frames.has(0));
  EXPECT_FALSE(frames.load(0, solid({13, 14}, Qt::red)));  // not the widget's size
  ASSERT_TRUE(frames.load(0, solid({14, 14}, Qt::red)));
  ASSERT_TRUE(frames.load(3, solid({14, 14}, Qt::blue)));
  EXPECT_TRUE(frames.has(0) && frames.has(3));
  EXPECT_FALSE(frames.has(1));
  EXPECT_FALSE(frames.show(1));

  for (const auto& [index, colour] : {std::pair{0, QColor(Qt::red)}, std::pair{3, QColor(Qt::blue)}}) {
    ASSERT_TRUE(frames.show(index));
    letTheLoopWait();
    QImage shown;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (shown = screen()).pixelColor(10, 5) == colour; }, 5000)) << index;
    EXPECT_EQ(shown.pixelColor(10, 5), colour) << index;
    EXPECT_EQ(shown.pixelColor(23, 18), colour) << index;
    EXPECT_EQ(shown.pixelColor(9, 5), QColor(Qt::white)) << index;
    EXPECT_EQ(shown.pixelColor(24, 18), QColor(Qt::white)) << index;
  }
  EXPECT_EQ(frames.shown(), 2);
  EXPECT_EQ(count.paints, 0);
  // The place is worked out once for as long as nothing moves: a frame is the copy alone.
  const int reads = frames.placeReads();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(frames.show(i % 2 ? 3 : 0));
  EXPECT_EQ(frames.placeReads(), reads);
  QApplication::processEvents();
  EXPECT_EQ(count.paints, 0);

  // Once the server has taken the loads, a frame goes out in a write of its own on the second
  // connection, and shows the same.
  const long long direct = NSWindowServerDirectWrites();
  for (const auto& [index, colour] : {std::pair{0, QColor(Qt::red)}, std::pair{3, QColor(Qt::blue)}, std::pair{0, QColor(Qt::red)}}) {
    EXPECT_TRUE(QTest::qWaitFor([&] {
      frames.show(index);
      letTheLoopWait();
      return NSWindowServerDirectWrites() > direct && screen().pixelColor(10, 5) == colour;
    }, 5000)) << index;
    EXPECT_EQ(screen().pixelColor(23, 18), colour) << index;
  }
  EXPECT_GT(NSWindowServerDirectWrites(), direct);
  EXPECT_EQ(count.paints, 0);

  // A move to another place drops the frames, as does a move of a widget the icon sits in, a new size
  // or a hidden window.
  icon->move(30, 5);
  EXPECT_FALSE(frames.has(3));
  EXPECT_FALSE(frames.show(3));
  ASSERT_TRUE(frames.load(3, solid({14, 14}, Qt::green)));
  ASSERT_TRUE(frames.show(3));
  auto* box = new QWidget(&window);
  box->setGeometry(0, 0, 60, 24);
  box->show();
  icon->setParent(box);
  icon->move(30, 5);
  icon->show();
  ASSERT_TRUE(frames.load(3, solid({14, 14}, Qt::green)));
  box->move(2, 0);
  EXPECT_FALSE(frames.show(3));
  ASSERT_TRUE(frames.load(3, solid({14, 14}, Qt::green)));
  icon->resize(16, 16);
  EXPECT_FALSE(frames.show(3));
  EXPECT_FALSE(frames.load(3, solid({14, 14}, Qt::green)));
  ASSERT_TRUE(frames.load(3, solid({16, 16}, Qt::green)));
  window.hide();
  EXPECT_FALSE(frames.show(3));
  frames.clear();
  EXPECT_FALSE(frames.has(3));
}

TEST_F(ServerFramesTest, FramesHandedOverAheadComeOnTheirOwnAndNoneOutlivesAStopAClearOrAMove) {
  QWidget& window = *window_;
  QWidget* icon = icon_;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const auto at = [](int x) { return screen().pixelColor(x, 5); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return at(10) == QColor(Qt::white); }, 5000));
  // The screen keeps `colour` at `x` for `seconds`, whatever was handed over before.
  const auto keeps = [&](int x, QColor colour, double seconds) {
    for (int look = 0; look < int(seconds * 20); ++look) {
      QTest::qWait(50);
      if (at(x) != colour) return false;
    }
    return true;
  };

  NSStatusBarServerFrames frames(icon);
  int dropped = 0;
  frames.setAheadDropped([&] { ++dropped; });
  const std::vector<QColor> colours{Qt::red, Qt::blue, Qt::green};
  for (int index = 0; index < 3; ++index) ASSERT_TRUE(frames.load(index, solid({14, 14}, colours[std::size_t(index)])));
  EXPECT_FALSE(frames.showingAhead());
  // Red for the first second (long enough to be seen on a busy machine), blue after: asked again until
  // the server's refresh clock is known.
  const auto redThenBlue = [](double offset) { return offset < 1 ? 0 : 1; };
  std::optional<double> last;
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(last = frames.showAhead(2, 30, redThenBlue)); }, 5000));
  EXPECT_GT(*last, 1.8);
  EXPECT_LE(*last, 2.0);
  EXPECT_TRUE(frames.showingAhead());
  const long long before = frames.shown();
  // Nothing else is shown from here on: the server does it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return at(10) == QColor(Qt::red); }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return at(10) == QColor(Qt::blue); }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return frames.shown() - before >= 30; }, 5000)) << frames.shown() - before;

  // Handing over again replaces what was queued; stopping shows the still frame and nothing after it.
  ASSERT_TRUE(frames.showAhead(1.5, 30, [](double) { return 1; }));
  frames.stopAhead(2);
  EXPECT_FALSE(frames.showingAhead());
  EXPECT_TRUE(QTest::qWaitFor([&] { return at(10) == QColor(Qt::green); }, 5000));
  EXPECT_TRUE(keeps(10, Qt::green, 1.6));

  // Cleared, the frames still queued show nothing: what Qt paints stays.
  ASSERT_TRUE(frames.showAhead(1.5, 30, [](double) { return 0; }));
  EXPECT_TRUE(QTest::qWaitFor([&] { return at(10) == QColor(Qt::red); }, 5000));
  frames.clear();
  EXPECT_FALSE(frames.showingAhead());
  window.repaint();
  EXPECT_TRUE(QTest::qWaitFor([&] { return at(10) == QColor(Qt::white); }, 5000));
  EXPECT_TRUE(keeps(10, Qt::white, 1.6));
  EXPECT_EQ(dropped, 0);

  // Moved, likewise, at the old place and the new, and the owner hears of it.
  for (int index = 0; index < 3; ++index) ASSERT_TRUE(frames.load(index, solid({14, 14}, colours[std::size_t(index)])));
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(frames.showAhead(1.5, 30, [](double) { return 1; })); }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return at(10) == QColor(Qt::blue); }, 5000));
  icon->move(30, 5);
  EXPECT_EQ(dropped, 1);
  EXPECT_FALSE(frames.showingAhead());
  window.repaint();
  EXPECT_TRUE(QTest::qWaitFor([&] { return at(10) == QColor(Qt::white); }, 5000));
  EXPECT_TRUE(keeps(10, Qt::white, 1.6));
  EXPECT_EQ(at(30), QColor(Qt::white));
}

}  // namespace
