// What the whole fan application process costs on the simulated Mac, under a private Xvfb, with the
// real helper and the launch-daemon manager, in one run:
//   (a) a mode held (a host borrows the fans through the bridge and holds the maximum), the icon
//       turning, the popover closed;
//   (b) the icon still (animation off in the preferences; the readout of a fan keeps the 2 s polling
//       on), the popover closed;
//   (c) the popover open, animation on: the icon and both fans' rotors turning;
//   (d) the popover open, animation off;
//   (e) the fan window open, animation on: both fans' rotors turning;
// and (c) and (e) once more at a device pixel ratio of 2 (QT_SCALE_FACTOR=2).
// Each starts the application on a preferences document written as the application writes it, and
// fails unless the application reports the icon's state those preferences must give (its log says when
// the menu-bar icon starts and stops turning). Each is measured against a bare Qt timer at the icon's
// 30 frames a second, in a process of its own running through the same seconds. (c) and (e) are also
// measured against the painting floor in the same seconds: a plain Qt window of this program, on the
// same X server and at the same pixel ratio, that repaints two cached images 60 times a second, as large
// as the panel's rotors (52 points for the popover; for the window both 52 and its rotors' 66, one after
// the other) and sends its window images as the application does (no shared memory): what two turning
// rotors cost at least. For them the benchmark also fails unless the panel's pixels change between two
// grabs (its rotors turn), the floor painted at least 50 frames a second through the measure, and at 2x
// the panel is twice as wide on the screen as at 1x.
// CPU time is the run time of every thread in nanoseconds (/proc/PID/task/*/schedstat, read with the
// switches below, so that a thread that ends counts up to its last reading): a 30 Hz timer uses only a
// few clock ticks of /proc/PID/stat in a minute, too coarse for a ratio; wakeups are the voluntary context switches of every thread that ran in the measure and of the
// main thread alone, with the involuntary ones beside them (/proc/PID/task/*/status, read ten times a
// second, so that a thread that ends counts up to its last reading); private memory is Private_Dirty
// plus Private_Clean (/proc/PID/smaps_rollup); bytes written are what the process handed to write calls
// of any kind (/proc/PID/io), for a painting process above all its window images sent to the X server.
// The sampling worker's own switches are shown apart: one controller read is one round trip to the
// controller, so they are what sampling at its fixed period costs. Needs root, Xvfb and xdotool.
//
//   bench_fan_app [--seconds N] [--panels | --states LETTERS] [--floor-side S] [--build DIR]
//     60 s per measure by default; --panels: only (c) and (e); --states: only the measures named, e.g.
//     "a" or "ce"; --floor-side: the floor's images measure S points only, instead of the popover
//     rotor's 52 for (c) and both 52 and the window rotor's 66 for (e); --build: the application and
//     everything it runs with from another build folder (an earlier version's), measured the same way

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VentoraMachine.h"
#include "ZQBenchThreadTally.h"
#include "ZQFanMonitor.h"
#include "ZQFanPreferences.h"
#include "ZQFileIO.h"

namespace fs = std::filesystem;
using ZQTest::Process;
using ZQTest::ProcessCost;
using ZQTest::VentoraMachine;

namespace {

// Room for every window at a pixel ratio of 2 as at 1 on the usual 1440 x 900 screen.
constexpr int screenWidth = 2880, screenHeight = 1800;

struct Rate {
  double cpuPercent = 0;
  double tickCpuPercent = 0;  // the same from clock ticks, for comparison with earlier figures
  double writtenKilobytesPerSecond = 0;
  double wakeupsPerSecond = 0;
  double mainThreadWakeupsPerSecond = 0;
  double involuntaryPerSecond = 0;
  double privateMegabytes = 0;
  double samplingWakeupsPerSecond = 0;
  double samplingCpuPercent = 0;
  int threads = 0;       // that ran in the measure
  int endedThreads = 0;  // of them, those that ended before its end
};

struct ThreadCost {
  long long voluntarySwitches = 0;
  double cpuSeconds = 0;
};

// What the process's threads that carry `name` cost so far; none when no thread does.
std::optional<ThreadCost> threadCost(pid_t pid, const std::string& name) {
  std::optional<ThreadCost> cost;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    if (!cost) cost.emplace();
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) cost->voluntarySwitches += std::stoll(line.substr(24));
    long long runNanoseconds = 0;
    std::ifstream(task.path() / "schedstat") >> runNanoseconds;
    cost->cpuSeconds += double(runNanoseconds) / 1e9;
  }
  return cost;
}

// The bytes a process handed to write calls so far, its X connection's included.
std::optional<long long> writtenBytes(pid_t pid) {
  const auto io = ZQReadFile("/proc/" + std::to_string(pid) + "/io");
  if (!io) return std::nullopt;
  std::istringstream lines(*io);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("wchar:")) return std::stoll(line.substr(6));
  return std::nullopt;
}

// One measured process through a measure.
class Measured {
 public:
  explicit Measured(pid_t pid, bool sampling = false) : pid_(pid), sampling_(sampling), tally_(pid) {
    before_ = ZQTest::processCost(pid);
    writtenBefore_ = writtenBytes(pid);
    if (sampling_) samplingBefore_ = threadCost(pid, ZQFanMonitor::samplingThreadName);
  }
  void read() { tally_.read(); }
  Rate finish(double seconds) {
    tally_.read();
    const auto after = ZQTest::processCost(pid_);
    const auto writtenAfter = writtenBytes(pid_);
    if (!before_ || !after || !writtenBefore_ || !writtenAfter)
      throw std::runtime_error("a measured process ended during the measure");
    Rate rate;
    rate.cpuPercent = tally_.cpuSeconds() / seconds * 100;
    rate.tickCpuPercent = (after->cpuSeconds - before_->cpuSeconds) / seconds * 100;
    rate.wakeupsPerSecond = double(tally_.voluntary()) / seconds;
    rate.mainThreadWakeupsPerSecond = double(tally_.mainThreadVoluntary()) / seconds;
    rate.involuntaryPerSecond = double(tally_.involuntary()) / seconds;
    rate.writtenKilobytesPerSecond = double(*writtenAfter - *writtenBefore_) / 1000 / seconds;
    rate.privateMegabytes = double(after->privateBytes) / 1048576;
    rate.threads = tally_.threads();
    rate.endedThreads = tally_.ended();
    if (sampling_) {
      const auto samplingAfter = threadCost(pid_, ZQFanMonitor::samplingThreadName);
      if (!samplingBefore_ || !samplingAfter) throw std::runtime_error("the application has no sampling worker running");
      rate.samplingWakeupsPerSecond = double(samplingAfter->voluntarySwitches - samplingBefore_->voluntarySwitches) / seconds;
      rate.samplingCpuPercent = (samplingAfter->cpuSeconds - samplingBefore_->cpuSeconds) / seconds * 100;
    }
    return rate;
  }

 private:
  pid_t pid_;
  bool sampling_;
  ZQBenchThreadTally tally_;
  std::optional<ProcessCost> before_;
  std::optional<long long> writtenBefore_;
  std::optional<ThreadCost> samplingBefore_;
};

struct Measure {
  Rate application, bare;
  std::optional<Rate> floor;
};

// Measures the application, the bare timer and, when given, the floor side by side over `seconds`.
Measure measure(pid_t application, pid_t bare, std::optional<pid_t> floor, double seconds) {
  Measured app(application, true), timer(bare);
  std::optional<Measured> painting;
  if (floor) painting.emplace(*floor);
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  zqBenchReadUntil(end, [&] {
    app.read();
    timer.read();
    if (painting) painting->read();
  });
  Measure result{app.finish(seconds), timer.finish(seconds), std::nullopt};
  if (painting) result.floor = painting->finish(seconds);
  return result;
}

double ratio(double value, double reference) { return reference > 0 ? value / reference : 0.0; }

void report(const std::string& name, const Measure& measured) {
  const Rate& application = measured.application;
  const Rate& bare = measured.bare;
  std::printf("  %-50s %7.3f %% CPU (%5.2fx bare", name.c_str(), application.cpuPercent, ratio(application.cpuPercent, bare.cpuPercent));
  if (measured.floor) std::printf(", %5.2fx floor", ratio(application.cpuPercent, measured.floor->cpuPercent));
  std::printf(")  %7.1f wakeups/s (main thread %6.1f, involuntary %5.1f; %d threads, %d ended)  %6.1f MB private\n",
              application.wakeupsPerSecond, application.mainThreadWakeupsPerSecond, application.involuntaryPerSecond,
              application.threads, application.endedThreads, application.privateMegabytes);
  std::printf("  %-50s %7.3f %% CPU (%5.2fx bare) in clock ticks\n", "  the same from /proc/PID/stat", application.tickCpuPercent,
              ratio(application.tickCpuPercent, bare.tickCpuPercent));
  std::printf("  %-50s %7.0f kB/s", "  written (window images to the X server above all)",
              application.writtenKilobytesPerSecond);
  if (measured.floor)
    std::printf(" (%5.2fx floor)", ratio(application.writtenKilobytesPerSecond, measured.floor->writtenKilobytesPerSecond));
  std::printf("\n");
  std::printf("  %-50s %7.3f %% CPU                %7.1f wakeups/s\n", "  of which the sampling worker",
              application.samplingCpuPercent, application.samplingWakeupsPerSecond);
  std::printf("  %-50s %7.3f %% CPU                %7.1f wakeups/s (main thread %6.1f, involuntary %5.1f)\n",
              "  bare 30 Hz Qt timer meanwhile", bare.cpuPercent, bare.wakeupsPerSecond, bare.mainThreadWakeupsPerSecond,
              bare.involuntaryPerSecond);
  if (measured.floor) {
    const Rate& floor = *measured.floor;
    std::printf("  %-50s %7.3f %% CPU (%5.2fx bare)  %7.1f wakeups/s (main thread %6.1f, involuntary %5.1f)  %.0f kB/s written\n",
                "  painting floor meanwhile", floor.cpuPercent, ratio(floor.cpuPercent, bare.cpuPercent),
                floor.wakeupsPerSecond, floor.mainThreadWakeupsPerSecond, floor.involuntaryPerSecond,
                floor.writtenKilobytesPerSecond);
  }
  std::fflush(stdout);
}

std::string waitForStrip(const VentoraMachine& machine, const Process& application) {
  const std::string strip = machine.strip(application);
  if (strip.empty()) throw std::runtime_error("the application showed no window:\n" + application.errors());
  return strip;
}

// The preferences document as the application writes it, with the icon's animation on or off and a
// fan's readout in the menu bar (which keeps the polling on either way).
void writePreferences(const VentoraMachine& machine, bool animationEnabled) {
  ZQFanPreferences preferences;
  preferences.animationEnabled = animationEnabled;
  preferences.setMenuDisplays({ZQFanMenuDisplay::fan(0)});
  machine.writePreferences(preferences);
}

// Fails loudly unless the icon is in the state the preferences must give, and stays so.
void expectIcon(const Process& application, bool turning, const std::string& measure) {
  const bool reached = ZQTest::eventually([&] { return ZQTest::iconTurns(application) == turning; }, 15);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  if (!reached || ZQTest::iconTurns(application) != turning)
    throw std::runtime_error(measure + ": the application did not take its preferences, the icon " +
                             (turning ? "stands still" : "turns") + ":\n" + application.errors());
}

void openPopover(const VentoraMachine& machine, const Process& application, const std::string& strip) {
  const auto place = machine.geometry(strip);
  if (!place) throw std::runtime_error("the strip has no geometry");
  machine.click(*place);
  if (!ZQTest::eventually([&] { return machine.windows(application.pid()).size() >= 2; }, 10))
    throw std::runtime_error("the popover did not open:\n" + application.errors());
}

// The application's window that is not the strip: the popover or the fan window.
std::vector<int> panelGeometry(const VentoraMachine& machine, const Process& application, const std::string& strip) {
  for (const std::string& window : machine.windows(application.pid()))
    if (window != strip)
      if (const auto place = machine.geometry(window)) return *place;
  throw std::runtime_error("the panel has no geometry");
}

// The painting floor: two rotors of cached frames `side` points square, a disc with a bar turned 3
// degrees a frame as a rotor's are, each repainted 60 times a second by a plain widget of its own on a plain window at the
// bottom left of the screen. The frames are images at the screen's pixel ratio, each drawn through its
// widget's own rectangle as a rotor draws its frame: one paint for both through a region of two
// rectangles, or a pixmap drawn at a ratio of 2, goes through Qt's general scaling path and its thread
// pool, which would make the floor no floor. Prints a JSON line with its pixel ratio and its frames so
// far every second.
class PaintingFloor : public QWidget {
 public:
  static constexpr int margin = 12, steps = 120;

  explicit PaintingFloor(int side) {
    setFixedSize(2 * side + 3 * margin, side + 2 * margin);
    const qreal pixelRatio = qApp->devicePixelRatio();
    for (int step = 0; step < steps; ++step) {
      QImage frame(QSize(side, side) * pixelRatio, QImage::Format_ARGB32_Premultiplied);
      frame.setDevicePixelRatio(pixelRatio);
      frame.fill(Qt::transparent);
      QPainter painter(&frame);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(40, 52, 70));
      painter.drawEllipse(QRectF(0, 0, side, side));
      painter.translate(side / 2.0, side / 2.0);
      painter.rotate(step * 360.0 / steps);
      painter.setBrush(QColor(230, 238, 248));
      painter.drawRoundedRect(QRectF(-4, -side / 2.0 + 6, 8, side - 12), 4, 4);
      frames_.push_back(frame);
    }
    for (int index = 0; index < 2; ++index) {
      rotors_[index] = new Rotor(*this, index * steps / 3);
      rotors_[index]->setGeometry(margin + index * (side + margin), margin, side, side);
    }
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      step_ = (step_ + 1) % steps;
      for (Rotor* rotor : rotors_) rotor->update();
    });
    timer_.start(16);
    clock_.start();
    QObject::connect(&report_, &QTimer::timeout, this, [this] {
      std::printf("{\"ratio\": %.2f, \"paints\": %lld, \"seconds\": %.3f}\n", devicePixelRatioF(),
                  std::min(rotors_[0]->paints, rotors_[1]->paints), double(clock_.nsecsElapsed()) / 1e9);
      std::fflush(stdout);
    });
    report_.start(1000);
  }

 private:
  struct Rotor : QWidget {
    Rotor(PaintingFloor& floor, int offset) : QWidget(&floor), floor(floor), offset(offset) {}
    void paintEvent(QPaintEvent*) override {
      QPainter(this).drawImage(QPointF(0, 0), floor.frames_[std::size_t((floor.step_ + offset) % steps)]);
      ++paints;
    }
    PaintingFloor& floor;
    int offset;
    long long paints = 0;
  };

  std::vector<QImage> frames_;
  Rotor* rotors_[2] = {};
  QTimer timer_, report_;
  QElapsedTimer clock_;
  int step_ = 0;
};

int paintingFloor(int argc, char** argv, int side) {
  // Window images through the X socket, as the fan application sends them.
  qputenv("QT_XCB_NO_MITSHM", "1");
  QApplication app(argc, argv);
  PaintingFloor floor(side);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  floor.move(screen.left(), screen.bottom() + 1 - floor.height());
  floor.show();
  return app.exec();
}

// Grabs a rectangle of the screen twice, a quarter of a second apart, and prints how many of its
// pixels changed.
int grabTwice(int argc, char** argv, const std::vector<int>& area) {
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  const auto grab = [&] { return screen->grabWindow(0, area[0], area[1], area[2], area[3]).toImage(); };
  const QImage before = grab();
  QThread::msleep(250);
  const QImage after = grab();
  long long changed = 0;
  if (before.size() == after.size())
    for (int y = 0; y < before.height(); ++y)
      for (int x = 0; x < before.width(); ++x) changed += before.pixel(x, y) != after.pixel(x, y) ? 1 : 0;
  std::printf("{\"changed\": %lld, \"width\": %d}\n", changed, before.width());
  return 0;
}

// The fraction of the painting floor's frames it painted between two of its reports.
struct FloorRun {
  long long paints = 0;
  double seconds = 0;
  double ratio = 0;
};

std::optional<FloorRun> floorReport(const Process& floor) {
  const auto lines = floor.lines();
  if (lines.empty()) return std::nullopt;
  const ZQJson& last = lines.back();
  return FloorRun{last.value("paints", 0LL), last.value("seconds", 0.0), last.value("ratio", 0.0)};
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  std::string states = "abcde";
  std::optional<int> floorSide;  // both sides the panels show by default
  std::optional<fs::path> build;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--bare-timer") return zqBenchBareTimerMain(argc, argv);
    if (option == "--painting-floor" && i + 1 < argc) return paintingFloor(argc, argv, std::atoi(argv[i + 1]));
    if (option == "--grab-twice" && i + 4 < argc)
      return grabTwice(argc, argv, {std::atoi(argv[i + 1]), std::atoi(argv[i + 2]), std::atoi(argv[i + 3]), std::atoi(argv[i + 4])});
    if (option == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    if (option == "--panels") states = "ce";
    if (option == "--states" && i + 1 < argc) states = argv[++i];
    if (option == "--floor-side" && i + 1 < argc) floorSide = std::max(8, std::atoi(argv[++i]));
    if (option == "--build" && i + 1 < argc) build = fs::path(argv[++i]);
  }
  VentoraMachine::Paths paths{ZQ_VENTORA_APP, ZQ_VENTORA_TEST_HOST, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD, ZQ_CODESIGN,
                              ZQ_DEVELOPMENT_IDENTITY};
  if (build) {
    // Every program and the identity from the other build, in the same places under it.
    const fs::path own = fs::path(ZQ_VENTORA_APP).parent_path().parent_path().parent_path();
    for (fs::path* path : {&paths.application, &paths.host, &paths.vsmcd, &paths.vsmcctl, &paths.launchd, &paths.codesign,
                           &paths.identity})
      *path = *build / path->lexically_relative(own);
  }
  if (const auto reason = VentoraMachine::unsupportedReason(paths)) {
    std::fprintf(stderr, "bench_fan_app: %s\n", reason->c_str());
    return 1;
  }
  try {
    VentoraMachine machine(paths, screenWidth, screenHeight);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    Process bare(self, {"--bare-timer"}, machine.environment(), machine.root() / "bare.out", ZQTest::HelperMachine::consoleUser);
    std::printf("bench_fan_app: %.0f s per measure, the whole application process on display %s (%d x %d)\n", seconds,
                machine.display().c_str(), screenWidth, screenHeight);

    const auto stop = [](Process& application) {
      application.kill(SIGTERM);
      if (!application.wait(30)) throw std::runtime_error("the application did not quit");
    };

    const auto wanted = [&](char which) { return states.find(which) != std::string::npos; };
    {
      // (a) a mode held, the icon turning.
      if (wanted('a')) {
        writePreferences(machine, true);
        auto& application = machine.startApplication();
        waitForStrip(machine, application);
        auto& host = machine.startHost({"enable", "refresh", "select:maximum", "hold"});
        const auto selected = ZQTest::step(host, "select:maximum");
        if (!selected || (*selected)["mode"] != "maximum" ||
            !ZQTest::eventually([&] { return machine.machine().allFansAtMaximum(); }, 30))
          throw std::runtime_error("the host did not get the maximum: " + (selected ? ZQJSON::dump(*selected) : "") + "\n" +
                                   host.errors());
        expectIcon(application, true, "(a)");
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the icon reaches its speed
        report("(a) maximum held, icon turning, popover closed", measure(application.pid(), bare.pid(), std::nullopt, seconds));
        host.kill(SIGKILL);
        stop(application);
      }

      // (b) the icon still: animation off, the fan's readout keeps the polling on.
      if (wanted('b')) {
        writePreferences(machine, false);
        auto& application = machine.startApplication();
        waitForStrip(machine, application);
        expectIcon(application, false, "(b)");
        report("(b) icon still, fan readout, popover closed", measure(application.pid(), bare.pid(), std::nullopt, seconds));
        stop(application);
      }

      // (d) the popover open (a primary click in the middle of the strip), animation off.
      if (wanted('d')) {
        writePreferences(machine, false);
        auto& application = machine.startApplication();
        const auto strip = waitForStrip(machine, application);
        expectIcon(application, false, "(d)");
        openPopover(machine, application, strip);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        report("(d) popover open, animation off", measure(application.pid(), bare.pid(), std::nullopt, seconds));
        stop(application);
      }
    }

    // (c) the popover open, animation on, and (e) the window open, animation on, at 1x and then 2x,
    // each beside the painting floor at the same pixel ratio.
    std::map<char, int> widthAtOne;
    for (const int scale : {1, 2}) {
      const std::vector<std::string> scaled = {"QT_SCALE_FACTOR=" + std::to_string(scale)};
      for (const char which : {'c', 'e'}) {
        if (!wanted(which)) continue;
        const std::string name = std::string("(") + which + ") " +
                                 (which == 'c' ? "popover open, both fans turning" : "window open, both fans turning") +
                                 (scale == 2 ? ", 2x" : "");
        writePreferences(machine, true);
        auto& application = which == 'c' ? machine.startApplication({}, scaled) : machine.startApplication({"--window"}, scaled);
        const auto strip = waitForStrip(machine, application);
        expectIcon(application, true, name);
        if (which == 'c') {
          openPopover(machine, application, strip);
        } else if (!ZQTest::eventually([&] { return machine.windows(application.pid()).size() >= 2; }, 10)) {
          throw std::runtime_error("the window did not open:\n" + application.errors());
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));

        const auto panel = panelGeometry(machine, application, strip);
        if (scale == 1) widthAtOne[which] = panel[2];
        if (scale == 2 && std::abs(panel[2] - 2 * widthAtOne[which]) > 2)
          throw std::runtime_error(name + ": the panel is " + std::to_string(panel[2]) + " pixels wide, not twice " +
                                   std::to_string(widthAtOne[which]) + ": the pixel ratio did not take");
        const auto grabbed = ZQTest::runAs(ZQTest::HelperMachine::consoleUser, self,
                                           {"--grab-twice", std::to_string(panel[0]), std::to_string(panel[1]),
                                            std::to_string(panel[2]), std::to_string(panel[3])},
                                           machine.environment());
        const auto changed = ZQJSON::parse(grabbed.output.substr(grabbed.output.find('{'))).value("changed", 0LL);
        if (grabbed.status != 0 || changed == 0)
          throw std::runtime_error(name + ": the panel's pixels did not change: its rotors do not turn\n" + grabbed.output);

        // The popover's rotors measure 52 points, the window's 66: the window is measured against both.
        std::vector<int> sides = {52};
        if (which == 'e') sides.push_back(66);
        if (floorSide) sides = {*floorSide};
        for (const int side : sides) {
          Process floor(self, {"--painting-floor", std::to_string(side)}, machine.environment(scaled),
                        machine.root() / "floor.out", ZQTest::HelperMachine::consoleUser);
          if (!ZQTest::eventually([&] { return floorReport(floor) && floorReport(floor)->paints > 60; }, 15))
            throw std::runtime_error("the painting floor did not paint:\n" + floor.errors());
          const FloorRun floorBefore = *floorReport(floor);
          const Measure measured = measure(application.pid(), bare.pid(), floor.pid(), seconds);
          // Its next report closes the measure.
          ZQTest::eventually([&] { return floorReport(floor)->seconds >= floorBefore.seconds + seconds + 1; }, 5);
          const FloorRun floorAfter = *floorReport(floor);
          const double framesPerSecond =
              double(floorAfter.paints - floorBefore.paints) / (floorAfter.seconds - floorBefore.seconds);
          if (floorAfter.ratio != scale || framesPerSecond < 50)
            throw std::runtime_error(name + ": the painting floor ran at pixel ratio " + std::to_string(floorAfter.ratio) +
                                     " and " + std::to_string(framesPerSecond) + " frames a second");
          report(name + ", " + std::to_string(side) + "-point floor", measured);
          std::printf("  %-50s %7.1f frames/s at pixel ratio %.0f, %d-point images; %lld of the panel's pixels changed in 0.25 s\n",
                      "  painting floor", framesPerSecond, floorAfter.ratio, side, changed);
          std::fflush(stdout);
          floor.kill(SIGTERM);
          floor.wait(10);
        }
        stop(application);
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_fan_app: %s\n", error.what());
    return 1;
  }
  return 0;
}
