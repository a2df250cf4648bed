// What two turning panel rotors cost on a real X server, against references measured in the same
// process and run: a bare Qt timer at 30 frames a second, and the same two rotors forced to repaint on
// every frame of the frame source (a second subscription asks each rotor for a repaint per frame).
// Wakeups are the process's voluntary context switches, CPU time is user plus system time of every
// thread, paints are the paint events the rotors receive. Window images go through the X socket as
// in the fan application (no shared memory). The bench fails unless the rotors really turn on the
// frame source at 60 frames a second. Needs an X server: run it under xvfb-run.
//
//   xvfb-run -a bench_panel_rotors [--seconds N] [--rpm R]     (10 s per measure, 1200 rpm by default)

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "NSStatusBar.h"
#include "ZQFanBenchCost.h"
#include "ZQFanFrameSource.h"
#include "ZQFanRotorAnimation.h"
#include "ZQFanRotorArtwork.h"
#include "ZQToolTheme.h"

namespace {

struct Cost {
  double wakeupsPerSecond = 0;
  double cpuPercent = 0;
  double paintsPerSecond = 0;  // per rotor
};

struct PaintCounter : QObject {
  long long paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

Cost measure(double seconds, const PaintCounter& counter, int rotors) {
  const long long paintsBefore = counter.paints;
  const ZQFanBenchCost cost = zqFanBenchMeasure(seconds);
  return {cost.wakeupsPerSecond, cost.cpuPerSecond * 100, double(counter.paints - paintsBefore) / seconds / rotors};
}

void report(const char* name, const Cost& cost, const Cost& bare) {
  std::printf("  %-42s %7.1f wakeups/s  %6.2f %% CPU (%5.2fx bare)  %6.1f paints/s per rotor\n", name,
              cost.wakeupsPerSecond, cost.cpuPercent, bare.cpuPercent > 0 ? cost.cpuPercent / bare.cpuPercent : 0.0,
              cost.paintsPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10, rpm = 1200;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    if (option == "--rpm" && i + 1 < argc) rpm = std::atof(argv[++i]);
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_panel_rotors: no X server (run it under xvfb-run -a)\n");
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  NSStatusBar::prepareProcess();  // plain window images, as the fan application uses
  QApplication app(argc, argv);
  ZQToolTheme::useApplicationFont();
  PaintCounter counter;

  const ZQFanBenchCost bareTimer = zqFanBenchBareTimer(seconds);
  const Cost bare{bareTimer.wakeupsPerSecond, bareTimer.cpuPerSecond * 100, 0};

  // Two fan-card rotors side by side on a plain window, the second a little faster, as two fans are.
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  ZQFanRotorAnimation* rotors[2];
  for (int i = 0; i < 2; ++i) {
    rotors[i] = new ZQFanRotorAnimation(ZQFanRotorArtwork::frames());
    rotors[i]->setFixedSize(52, 52);
    rotors[i]->installEventFilter(&counter);
    row->addWidget(rotors[i]);
  }
  window.resize(360, 120);
  window.show();
  for (int i = 0; i < 2; ++i) {
    rotors[i]->setAnimates(true);
    rotors[i]->setRpm(rpm * (1 + 0.1 * i));
  }
  // Mapped, and every step's frame rendered: the slower rotor goes once round.
  measure(360 / ZQFanRotorMotion::targetFor(rpm, true) + 1, counter, 2);
  const bool inForce = rotors[0]->isRunning() && rotors[1]->isRunning() &&
                       ZQFanFrameSource::shared().interval() == int(1000 / ZQFanRotorAnimation::framesPerSecond);
  if (!inForce) {
    std::fprintf(stderr, "bench_panel_rotors: the rotors do not turn on the frame source at 60 frames a second\n");
    return 1;
  }
  const Cost turning = measure(seconds, counter, 2);

  Cost forced;
  {
    ZQFanFrameSubscription everyFrame(ZQFanRotorAnimation::framesPerSecond, [&] {
      for (ZQFanRotorAnimation* rotor : rotors) rotor->update();
    });
    everyFrame.setActive(true);
    forced = measure(seconds, counter, 2);
  }

  std::printf("bench_panel_rotors: %.0f s per measure on %s, rotors at %.0f and %.0f rpm (%.0f and %.0f degrees/s)\n",
              seconds, std::getenv("DISPLAY"), rpm, rpm * 1.1, ZQFanRotorMotion::targetFor(rpm, true),
              ZQFanRotorMotion::targetFor(rpm * 1.1, true));
  report("bare 30 Hz timer", bare, bare);
  report("two rotors turning", turning, bare);
  report("the same, repainted on every frame", forced, bare);
  return 0;
}
