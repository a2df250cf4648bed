#pragma once
// What this process costs while its event loop runs for `seconds`: wakeups are its voluntary context
// switches (each sleep of the event loop ends in one), CPU time is user plus system time of every
// thread. Posted events are handled first, so that what is pending does not count.

#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

struct ZQFanBenchCost {
  double wakeupsPerSecond;
  double cpuPerSecond;  // seconds of CPU per second
};

inline ZQFanBenchCost zqFanBenchMeasure(double seconds) {
  rusage before{}, after{};
  QApplication::processEvents();
  getrusage(RUSAGE_SELF, &before);
  QEventLoop loop;
  QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
  getrusage(RUSAGE_SELF, &after);
  const auto cpu = [](const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  // The one wakeup that ends the measure is not the measured work's.
  return {double(after.ru_nvcsw - before.ru_nvcsw - 1) / seconds, (cpu(after) - cpu(before)) / seconds};
}

// The same while nothing runs but a bare Qt timer at 30 frames a second: what any animation at that
// rate costs at least, the reference the benches report beside their figures.
inline ZQFanBenchCost zqFanBenchBareTimer(double seconds) {
  QTimer timer;
  timer.setInterval(33);
  timer.setTimerType(Qt::CoarseTimer);
  QObject::connect(&timer, &QTimer::timeout, [] {});
  timer.start();
  return zqFanBenchMeasure(seconds);
}
