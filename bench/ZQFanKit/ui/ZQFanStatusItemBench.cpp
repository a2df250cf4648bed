// What the status item costs while its icon turns, against a bare Qt timer at the same rate in the
// same process, and what it costs while the icon stands still (speed 0, animation off, expired,
// asleep, reduce motion, hidden), on a real X server. Wakeups are the process's voluntary context
// switches (each sleep of the event loop ends in one), CPU time is user plus system time of every
// thread. The bench fails unless the turning icon's frames are really copied on the X server. Starts
// its own Xvfb unless DISPLAY is set. Prepares the process as the fan application does
// (NSStatusBar::prepareProcess); --shm measures without that.
//
//   bench_status_item [--seconds N] [--shm] [--tray] [--screenshot FILE]
//
// 10 s per turning measure by default, a fifth of it per still one. --tray shows the tray mirror too
// (where a tray host runs on the display); --screenshot saves the top right of the screen while the
// icon turns.

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "NSStatusBar.h"
#include "NSWorkspace.h"
#include "ZQFanAppearance.h"
#include "ZQFanBenchCost.h"
#include "ZQFanStatusContentView.h"
#include "ZQPrivateXServer.h"
#include "ZQToolTheme.h"

namespace {

using Cost = ZQFanBenchCost;
constexpr auto measure = zqFanBenchMeasure;


}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  bool sharedMemory = false, tray = false;
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    if (option == "--shm") sharedMemory = true;
    if (option == "--tray") tray = true;
    if (option == "--screenshot" && i + 1 < argc) screenshot = argv[++i];
  }
  std::unique_ptr<ZQTest::PrivateXServer> xvfb;
  if (!std::getenv("DISPLAY")) {
    try {
      xvfb = std::make_unique<ZQTest::PrivateXServer>(1280, 800);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "bench_status_item: %s (scripts/setup installs Xvfb)\n", error.what());
      return 1;
    }
    setenv("DISPLAY", xvfb->display().c_str(), 1);
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  if (!sharedMemory) NSStatusBar::prepareProcess();
  int result = 0;
  {
    QApplication app(argc, argv);
    ZQToolTheme::useApplicationFont();
    NSWorkspace workspace;
    auto appearance = ZQFanFollowAppearance(workspace);

    // The bare timer: what any animation at 30 frames a second costs at least.
    const Cost bare = zqFanBenchBareTimer(seconds);

    NSStatusBar::systemStatusBar().setPresentation(tray ? NSStatusBar::Presentation::both : NSStatusBar::Presentation::strip);
    NSStatusItem* item = NSStatusBar::systemStatusBar().statusItem(22);
    auto* view = new ZQFanStatusContentView(item->button(), ZQFanMediaTime, &workspace);
    const ZQFanMenuReadout readout{{"1200 rpm", "980 rpm"}, "Fans"};
    const double longAfter = 1e9;
    view->update(readout, 1200, true, longAfter);
    item->setLength(view->preferredWidth());  // the view fills the button, as in the application
    measure(0.5);  // the window maps and settles
    if (!view->isAnimating()) {
      std::fprintf(stderr, "bench_status_item: the icon does not turn\n");
      result = 1;
    }
    const long long framesBefore = view->serverFrames();
    const Cost spinning = measure(seconds);
    const double framesPerSecond = double(view->serverFrames() - framesBefore) / seconds;
    if (framesPerSecond < 20) {
      // The figure below is meant for frames copied on the X server; without them it measures Qt's painting.
      std::fprintf(stderr, "bench_status_item: icon frames are not copied on the X server (%.1f/s)\n", framesPerSecond);
      result = 1;
    }
    if (item->trayIcon()) {
      item->button()->setToolTip(QString::fromStdString(readout.toolTip));
      std::printf("  tray mirror shown at %d,%d %dx%d\n", item->trayIcon()->geometry().x(), item->trayIcon()->geometry().y(),
                  item->trayIcon()->geometry().width(), item->trayIcon()->geometry().height());
    } else if (tray) {
      std::printf("  no tray host on this display: the strip alone\n");
    }
    if (!screenshot.empty()) {
      const QRect area = QGuiApplication::primaryScreen()->geometry();
      QGuiApplication::primaryScreen()->grabWindow(0, area.right() - 319, area.top(), 320, 40).save(QString::fromStdString(screenshot));
    }

    std::printf("bench_status_item: %.0f s per turning measure on %s, %s window images\n", seconds,
                std::getenv("DISPLAY"), sharedMemory ? "shared-memory" : "plain");
    std::printf("  bare 30 Hz timer      %7.1f wakeups/s  %6.2f %% CPU\n", bare.wakeupsPerSecond, bare.cpuPerSecond * 100);
    std::printf("  (a) status item turning %5.1f wakeups/s  %6.2f %% CPU\n", spinning.wakeupsPerSecond,
                spinning.cpuPerSecond * 100);
    std::printf("  ratio to bare timer   %7.2fx wakeups   %6.2fx CPU (aim: at most 1.5x)\n",
                spinning.wakeupsPerSecond / bare.wakeupsPerSecond, spinning.cpuPerSecond / bare.cpuPerSecond);
    std::printf("  frames copied on the X server %5.1f/s, %.2f wakeups per frame\n", framesPerSecond,
                framesPerSecond > 0 ? spinning.wakeupsPerSecond / framesPerSecond : 0.0);

    struct Still {
      const char* name;
      std::function<void()> enter, leave;
    };
    const Still stills[] = {
        {"speed 0", [&] { view->update(readout, 0, true, longAfter); }, {}},
        {"animation off", [&] { view->update(readout, 1200, false, longAfter); }, {}},
        {"expired", [&] { view->update(readout, 1200, true, 0); }, {}},
        {"asleep", [&] { view->update(readout, 1200, true, longAfter), workspace.prepareForSleep(true); },
         [&] { workspace.prepareForSleep(false); }},
        {"reduce motion", [&] { view->update(readout, 1200, true, longAfter), workspace.setReduceMotionOverride(true); },
         [&] { workspace.setReduceMotionOverride(std::nullopt); }},
        {"hidden", [&] { view->update(readout, 1200, true, longAfter), item->stripWindow()->hide(); },
         [&] { item->stripWindow()->show(); }},
    };
    for (const Still& still : stills) {
      still.enter();
      measure(0.2);
      const Cost cost = measure(seconds / 5);
      std::printf("  (b) still: %-14s %7.1f wakeups/s  %6.2f %% CPU (%5.2fx bare)%s\n", still.name,
                  cost.wakeupsPerSecond, cost.cpuPerSecond * 100, cost.cpuPerSecond / bare.cpuPerSecond,
                  view->isAnimating() ? "  (still turning!)" : "");
      if (view->isAnimating()) result = 1;
      if (still.leave) still.leave();
    }
    view->shutdown();
    NSStatusBar::systemStatusBar().removeStatusItem(item);
  }
  return result;
}
