// The turning status icon on a real X server (a private Xvfb): the server shows its turn while the
// application sleeps, and when the icon stops, it stands where it stopped. Skips without Xvfb.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>

#include "NSStatusBar.h"
#include "NSWorkspace.h"
#include "ZQFanFrameSource.h"
#include "ZQFanStatusContentView.h"
#include "ZQPrivateXServer.h"

// Under the leak checker: what the D-Bus library keeps of a session connection Qt's X platform opens
// until the process ends is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

const ZQFanMenuReadout oneSpeed{{"1200 rpm"}, "Fan"};

// Runs the event loop as the application does (copies go out when it waits) until `done`, at most
// `milliseconds`; whether it came.
bool runUntil(const std::function<bool()>& done, int milliseconds) {
  QEventLoop loop;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  look.start(20);
  loop.exec();
  return done();
}

TEST(ZQFanStatusIconOnTheServer, TheServerShowsTheTurnAndTheIconStandsWhereItStops) {
  if (const auto reason = ZQTest::PrivateXServer::unsupportedReason()) GTEST_SKIP() << *reason;
  ZQTest::PrivateXServer server(320, 200);
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  NSWorkspace workspace;
  QWidget window(nullptr, Qt::FramelessWindowHint);
  window.setAutoFillBackground(true);
  window.setGeometry(40, 30, 120, 24);
  auto* button = new NSStatusBarButton(&window);
  button->setGeometry(0, 0, 100, 24);
  auto* view = new ZQFanStatusContentView(button, ZQFanMediaTime, &workspace);
  view->setGeometry(0, 0, 100, 24);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Where the icon is once the readout is laid out beside it.
  const auto shown = [&] {
    const QRect icon = view->iconFrame();
    return QGuiApplication::primaryScreen()->grabWindow(0, 40 + icon.x(), 30 + icon.y(), icon.width(), icon.height()).toImage();
  };
  // The icon shows the same for `seconds`.
  const auto stands = [&](double seconds) {
    const QImage first = shown();
    for (int look = 0; look < int(seconds * 10); ++look) {
      runUntil([] { return false; }, 100);
      if (shown() != first) return false;
    }
    return true;
  };
  ZQFanFrameSource& source = ZQFanFrameSource::shared();

  view->update(oneSpeed, 1200, true, 30);
  ASSERT_TRUE(view->isAnimating());
  // Once the server's refresh clock is known, the frame source sleeps while the server shows the turn.
  ASSERT_TRUE(runUntil([&] { return source.isSleeping(); }, 5000));
  const long long before = view->serverFrames();
  const QImage now = shown();
  EXPECT_TRUE(runUntil([&] { return shown() != now; }, 2000)) << "the icon did not turn";
  EXPECT_TRUE(runUntil([&] { return view->serverFrames() - before >= 40; }, 5000)) << view->serverFrames() - before;
  EXPECT_TRUE(view->isAnimating());

  // A new speed hands over new frames; stopping leaves the icon standing, with no frame of the turn after.
  view->update(oneSpeed, 2400, true, 30);
  EXPECT_TRUE(runUntil([&] { return source.isSleeping(); }, 2000));
  workspace.setReduceMotionOverride(true);
  EXPECT_FALSE(view->isAnimating());
  EXPECT_FALSE(source.isRunning());
  runUntil([] { return false; }, 100);
  EXPECT_TRUE(stands(2));

  // A speed that expires stops the turn when it expires, though the server had the frames.
  workspace.setReduceMotionOverride(false);
  view->update(oneSpeed, 1200, true, 1);
  ASSERT_TRUE(view->isAnimating());
  EXPECT_TRUE(runUntil([&] { return !view->isAnimating(); }, 3000));
  runUntil([] { return false; }, 100);
  EXPECT_TRUE(stands(2));
  view->shutdown();
}

}  // namespace
