// Frames kept on a real X server (a private Xvfb): showing one puts exactly its pixels on the screen
// at the widget's place, without Qt painting anything. Skips without Xvfb.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <cstdlib>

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

TEST(NSStatusBarServerFrames, AShownFrameIsOnTheScreenAtTheWidgetsPlace) {
  if (const auto reason = ZQTest::PrivateXServer::unsupportedReason()) GTEST_SKIP() << *reason;
  ZQTest::PrivateXServer server(320, 200);
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ASSERT_TRUE(NSStatusBarServerFrames::available());

  QWidget window(nullptr, Qt::FramelessWindowHint);
  window.setAutoFillBackground(true);
  window.setPalette(QPalette(Qt::white));
  window.setGeometry(40, 30, 60, 24);
  auto* icon = new QWidget(&window);
  icon->setGeometry(10, 5, 14, 14);
  const auto screen = [] { return QGuiApplication::primaryScreen()->grabWindow(0, 40, 30, 60, 24).toImage(); };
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

}  // namespace
