// What the status item costs while its icon turns and while it stands still (speed 0, animation off,
// expired, asleep, reduce motion, hidden), on a real X server, each beside a bare Qt timer at the
// icon's 30 frames a second measured in the same seconds: a process of its own (this program again,
// --bare-timer) started with the bench and read over exactly the interval each state is read over, so
// that what else the machine runs meanwhile weighs on both alike. Wakeups are the voluntary context
// switches of every thread (each sleep of an event loop ends in one), with the main thread's apart;
// CPU time is the run time of every thread in nanoseconds (/proc/PID/task/*/schedstat). This process
// is read by a thread of its own, ten times a second, and that thread is left out of its figures. The
// bench fails unless the turning icon's frames are really copied on the X server and the still icon
// really stands still. Starts its own Xvfb unless DISPLAY is set. Prepares the process as the fan
// application does (NSStatusBar::prepareProcess); --shm measures without that.
//
//   bench_status_item [--seconds N] [--runs N] [--shm] [--tray] [--screenshot FILE]
//
// 10 s per turning measure by default, a fifth of it per still one. --runs measures every state N
// times, the turning icon first in the odd runs and last in the even ones (the still states in the
// opposite order then), and ends with the spread of each ratio. --tray shows the tray mirror too
// (where a tray host runs on the display); --screenshot saves the top right of the screen while the
// icon turns.

#include <sys/types.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NSStatusBar.h"
#include "NSWorkspace.h"
#include "ZQBenchThreadTally.h"
#include "ZQFanAppearance.h"
#include "ZQFanBenchCost.h"
#include "ZQFanStatusContentView.h"
#include "ZQPrivateXServer.h"
#include "ZQTestSupport.h"
#include "ZQToolTheme.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Cost {
  double wakeupsPerSecond = 0;
  double mainThreadWakeupsPerSecond = 0;
  double cpuPercent = 0;
};

struct Measure {
  Cost item, bare;
};

Cost rate(const ZQBenchThreadTally& tally, double seconds) {
  return {double(tally.voluntary()) / seconds, double(tally.mainThreadVoluntary()) / seconds, tally.cpuSeconds() / seconds * 100};
}

// Runs this process's event loop while a reader thread reads this process and the bare timer `bare`
// together, first and last at the same moments `seconds` apart. The loop runs from before the first
// reading until the reader has made its last, so that neither its start nor its end is counted.
Measure measureBeside(pid_t bare, double seconds) {
  QApplication::processEvents();
  QEventLoop loop;
  std::optional<ZQBenchThreadTally> item, reference;
  pid_t readerThread = 0;
  double measured = 0;
  std::thread reader([&] {
    readerThread = gettid();
    const auto start = Clock::now();
    item.emplace(getpid());
    reference.emplace(bare);
    zqBenchReadUntil(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)), [&] {
      item->read();
      reference->read();
    });
    measured = std::chrono::duration<double>(Clock::now() - start).count();
    item->read();
    reference->read();
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  reader.join();
  item->ignore(readerThread);
  return {rate(*item, measured), rate(*reference, measured)};
}

// The spread of one figure over the runs.
void reportSpread(const char* name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const double median = (values[(values.size() - 1) / 2] + values[values.size() / 2]) / 2;
  std::printf("  %-28s %5.2fx .. %5.2fx CPU (median %5.2fx)\n", name, values.front(), values.back(), median);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  int runs = 1;
  bool sharedMemory = false, tray = false;
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--bare-timer") return zqBenchBareTimerMain(argc, argv);
    if (option == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    if (option == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (option == "--shm") sharedMemory = true;
    if (option == "--tray") tray = true;
    if (option == "--screenshot" && i + 1 < argc) screenshot = argv[++i];
  }
  ZQTest::ChildProcess bare(std::filesystem::read_symlink("/proc/self/exe"), {"--bare-timer"});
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

    NSStatusBar::systemStatusBar().setPresentation(tray ? NSStatusBar::Presentation::both : NSStatusBar::Presentation::strip);
    NSStatusItem* item = NSStatusBar::systemStatusBar().statusItem(22);
    auto* view = new ZQFanStatusContentView(item->button(), ZQFanMediaTime, &workspace);
    const ZQFanMenuReadout readout{{"1200 rpm", "980 rpm"}, "Fans"};
    const double longAfter = 1e9;
    const auto turn = [&] {
      view->update(readout, 1200, true, longAfter);
      zqFanBenchMeasure(0.5);  // the window maps and settles, the icon reaches its speed
    };
    view->update(readout, 1200, true, longAfter);
    item->setLength(view->preferredWidth());  // the view fills the button, as in the application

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
    constexpr int stillCount = int(std::size(stills));
    const auto measure = [&](double measureSeconds) {
      const Measure measured = measureBeside(bare.pid(), measureSeconds);
      if (measured.bare.wakeupsPerSecond < 20) {
        std::fprintf(stderr, "bench_status_item: the bare timer did not run (%.1f wakeups/s)\n", measured.bare.wakeupsPerSecond);
        result = 1;
      }
      return measured;
    };

    std::printf("bench_status_item: %.0f s per turning measure on %s, %s window images\n", seconds,
                std::getenv("DISPLAY"), sharedMemory ? "shared-memory" : "plain");
    std::printf("  the bare 30 Hz timer is a process of its own, measured in the same seconds as each state\n");
    std::fflush(stdout);

    std::vector<double> turningRatios;
    std::map<int, std::vector<double>> stillRatios;
    for (int run = 1; run <= runs; ++run) {
      const bool turningFirst = run % 2 == 1;
      Measure spinning;
      double framesPerSecond = 0;
      const auto measureTurning = [&] {
        turn();
        if (!view->isAnimating()) {
          std::fprintf(stderr, "bench_status_item: the icon does not turn\n");
          result = 1;
        }
        const long long framesBefore = view->serverFrames();
        const auto start = Clock::now();
        spinning = measure(seconds);
        framesPerSecond = double(view->serverFrames() - framesBefore) / std::chrono::duration<double>(Clock::now() - start).count();
        if (framesPerSecond < 20) {
          // The figure is meant for frames copied on the X server; without them it measures Qt's painting.
          std::fprintf(stderr, "bench_status_item: icon frames are not copied on the X server (%.1f/s)\n", framesPerSecond);
          result = 1;
        }
      };
      Measure still[stillCount];
      bool stillTurning[stillCount] = {};
      const auto measureStill = [&](int index) {
        stills[index].enter();
        zqFanBenchMeasure(0.2);
        still[index] = measure(seconds / 5);
        stillTurning[index] = view->isAnimating();
        if (stillTurning[index]) result = 1;
        if (stills[index].leave) stills[index].leave();
      };
      if (turningFirst) {
        measureTurning();
        for (int index = 0; index < stillCount; ++index) measureStill(index);
      } else {
        for (int index = stillCount - 1; index >= 0; --index) measureStill(index);
        measureTurning();
      }

      if (runs > 1)
        std::printf("run %d of %d: the turning icon %s\n", run, runs, turningFirst ? "first, then the still states"
                                                                              : "last, after the still states in reverse");
      if (run == 1) {
        turn();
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
      }
      const Cost& turning = spinning.item;
      std::printf("  bare 30 Hz timer      %7.1f wakeups/s  %6.2f %% CPU\n", spinning.bare.wakeupsPerSecond, spinning.bare.cpuPercent);
      std::printf("  (a) status item turning %5.1f wakeups/s  %6.2f %% CPU\n", turning.wakeupsPerSecond, turning.cpuPercent);
      turningRatios.push_back(turning.cpuPercent / spinning.bare.cpuPercent);
      std::printf("  ratio to bare timer   %7.2fx wakeups   %6.2fx CPU (aim: at most 1.5x)\n",
                  turning.wakeupsPerSecond / spinning.bare.wakeupsPerSecond, turningRatios.back());
      std::printf("  frames copied on the X server %5.1f/s, %.2f wakeups per frame\n", framesPerSecond,
                  framesPerSecond > 0 ? turning.wakeupsPerSecond / framesPerSecond : 0.0);
      for (int index = 0; index < stillCount; ++index) {
        const Measure& measured = still[index];
        stillRatios[index].push_back(measured.item.cpuPercent / measured.bare.cpuPercent);
        std::printf("  (b) still: %-14s %7.1f wakeups/s  %6.2f %% CPU (%5.2fx bare)  main thread %.1f wakeups/s, bare %.2f %% CPU%s\n",
                    stills[index].name, measured.item.wakeupsPerSecond, measured.item.cpuPercent, stillRatios[index].back(),
                    measured.item.mainThreadWakeupsPerSecond, measured.bare.cpuPercent,
                    stillTurning[index] ? "  (still turning!)" : "");
      }
      std::fflush(stdout);
    }
    if (runs > 1) {
      std::printf("bench_status_item: %d runs, CPU against the bare timer of the same seconds, lowest .. highest\n", runs);
      reportSpread("(a) status item turning", turningRatios);
      for (int index = 0; index < stillCount; ++index)
        reportSpread((std::string("(b) still: ") + stills[index].name).c_str(), stillRatios[index]);
    }
    view->shutdown();
    NSStatusBar::systemStatusBar().removeStatusItem(item);
  }
  return result;
}
