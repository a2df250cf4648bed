// A fan application without an interface, for the integration tests and the benchmark: it builds the
// fan service in local mode on the machine's own platform and runs the steps it is given, printing
// one JSON line of the service's state after each (and whenever the state changes while it waits).
//
//   ZQFanServiceDriver STEP...
//     register           registers the bundle's launch daemon directly; prints its status alone
//     enable | disable   enableHelper() / disableHelper()
//     select:MODE        select (system, maximum, custom, or manual:PERCENT for every fan)
//     observe            a visible consumer: polling on
//     wait:SECONDS       lets the service run
//     await:FILE         lets the service run until FILE exists (a test says "go on" by making it)
//     hold               lets the service run until killed
//     refreshes:N        N refreshes one after another; prints the median time of one in ms
//     cpu:SECONDS        lets the service run; prints the CPU time this process used meanwhile
//     shutdown           shutdown()
//
//     refresh            refresh()
//
//   ZQFanServiceDriver --remote BUNDLE STEP...
//     the same as a host: the service in hosted mode, reaching the fan application at BUNDLE
//
//   ZQFanServiceDriver --pipe SOCKET
//     a byte pipe between standard input and output and the Unix socket SOCKET, as this build: what
//     a test writes goes to the socket unchanged, what the server sends comes out (ZQSocketRelay.h)
//
//   ZQFanServiceDriver --perch-host URL...
//     as the fan application opened by a host: the single instance of its bundle for this user (a
//     second one hands its URLs over and ends), serving the bridge and admitting the host each connect
//     URL names, until killed. Its lines go to $ZQ_FAN_APP_OUTPUT when set: {"step": "bridge", "pid"},
//     then {"step": "admitted", "host"} or {"step": "refused", "url", "error", "reason"} per URL.
//
// State lines: {"step", "mode", "busy", "error", "helperStatus", "sampleError",
//               "fans": [{"id", "rpm", "target"}]}.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "NSWorkspaceOpen.h"
#include "SMAppService.h"
#include "ZQBundle.h"
#include "ZQFanAppBridge.h"
#include "ZQFanBridgeMessages.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanService.h"
#include "ZQSocketRelay.h"

namespace {

using namespace std::chrono_literals;

void printLine(const ZQJson& line) {
  std::printf("%s\n", ZQJSON::dump(line).c_str());
  std::fflush(stdout);
}

ZQJson state(const ZQFanService& service, const std::string& step) {
  ZQJson fans = ZQJson::array();
  for (const auto& fan : service.snapshot().fans)
    fans.push_back({{"id", fan.id}, {"rpm", fan.rpm.value_or(-1)}, {"target", fan.target.value_or(-1)}});
  return {{"step", step},
          {"mode", std::string(service.mode().rawValue())},
          {"busy", service.busy()},
          {"error", service.error() ? ZQJson(*service.error()) : ZQJson(nullptr)},
          {"helperStatus", ZQFanHelperStatusInteger(service.helperStatus())},
          {"sampleError", service.snapshot().error ? ZQJson(*service.snapshot().error) : ZQJson(nullptr)},
          {"fans", fans}};
}

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QCoro::Task<> pause(ZQFanScheduler& scheduler, double seconds) {
  auto sleeping = scheduler.sleep(std::chrono::milliseconds(std::int64_t(seconds * 1000)));
  co_await sleeping;
}

QCoro::Task<> run(std::shared_ptr<ZQFanService> service, std::shared_ptr<ZQFanScheduler> scheduler,
                  std::vector<std::string> steps) {
  for (const auto& step : steps) {
    if (step == "enable") {
      auto enabling = service->enableHelper();
      co_await enabling;
    } else if (step == "disable") {
      auto disabling = service->disableHelper();
      co_await disabling;
    } else if (step.starts_with("select:")) {
      const std::string mode = step.substr(7);
      if (mode.starts_with("manual:")) {
        auto sampling = service->refresh();
        co_await sampling;
        for (const auto& fan : service->snapshot().fans) service->setManualPercentage(fan.id, std::stod(mode.substr(7)));
      }
      auto selecting = service->select(*ZQFanMode::fromRawValue(mode.substr(0, mode.find(':'))), ZQFanCurve{});
      co_await selecting;
    } else if (step == "observe") {
      service->observe("dashboard", true);
    } else if (step.starts_with("wait:")) {
      auto waiting = pause(*scheduler, std::stod(step.substr(5)));
      co_await waiting;
    } else if (step.starts_with("await:")) {
      while (!std::filesystem::exists(step.substr(6))) {
        auto waiting = pause(*scheduler, 0.05);
        co_await waiting;
      }
    } else if (step == "hold") {
      for (;;) {
        auto waiting = pause(*scheduler, 3600);
        co_await waiting;
      }
    } else if (step.starts_with("refreshes:")) {
      std::vector<double> milliseconds;
      for (int i = 0, n = std::stoi(step.substr(10)); i < n; ++i) {
        const auto started = std::chrono::steady_clock::now();
        auto pass = service->refresh();
        co_await pass;
        milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      }
      std::sort(milliseconds.begin(), milliseconds.end());
      printLine({{"step", step}, {"medianMilliseconds", milliseconds[milliseconds.size() / 2]}});
      continue;
    } else if (step.starts_with("cpu:")) {
      const double seconds = std::stod(step.substr(4));
      const double before = cpuSeconds();
      auto waiting = pause(*scheduler, seconds);
      co_await waiting;
      printLine({{"step", step}, {"cpuSeconds", cpuSeconds() - before}, {"seconds", seconds}});
      continue;
    } else if (step == "refresh") {
      auto pass = service->refresh();
      co_await pass;
    } else if (step == "shutdown") {
      service->shutdown();
    } else {
      std::fprintf(stderr, "unknown step %s\n", step.c_str());
      QCoreApplication::exit(2);
      co_return;
    }
    printLine(state(*service, step));
  }
  QCoreApplication::exit(0);
}

void admit(ZQFanAppBridge& bridge, const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    const auto host = ZQFanBridgeHostFromConnectURL(url);
    try {
      if (!host) throw std::invalid_argument("not a connect URL");
      bridge.allowPerch(*host);
      printLine({{"step", "admitted"}, {"host", host->string()}});
    } catch (const std::exception& error) {
      printLine({{"step", "refused"}, {"url", url}, {"error", error.what()}, {"reason", ZQFanAppBridge::refusalReason(error)}});
    }
  }
}

int serveBridge(int argc, char** argv, std::vector<std::string> urls) {
  if (const char* output = std::getenv("ZQ_FAN_APP_OUTPUT")) {
    if (!std::freopen(output, "a", stdout) || !std::freopen((std::string(output) + ".err").c_str(), "a", stderr)) return 1;
  }
  const auto& bundle = ZQBundle::main();
  const auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
  if (!identifier) return 1;
  QCoreApplication app(argc, argv);
  std::shared_ptr<ZQFanAppBridge> bridge;
  ZQApplicationInstance instance;
  const bool claimed = instance.claim(*identifier, [&app, &bridge](std::vector<std::string> received) {
    QMetaObject::invokeMethod(&app, [&bridge, received = std::move(received)] { if (bridge) admit(*bridge, received); },
                              Qt::QueuedConnection);
  });
  if (!claimed) return ZQApplicationInstance::handOver(*identifier, urls) ? 0 : 1;
  auto service = ZQFanService::make(std::nullopt, ZQMakeSystemFanServicePlatform());
  bridge = ZQFanAppBridge::make(service);
  try {
    bridge->start();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bridge: %s\n", error.what());
    return 1;
  }
  printLine({{"step", "bridge"}, {"pid", ::getpid()}});
  admit(*bridge, urls);
  const int status = app.exec();
  bridge->shutdown();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> steps(argv + 1, argv + argc);
  if (steps.size() == 2 && steps[0] == "--pipe") return ZQTest::relaySocket(steps[1]);
  if (!steps.empty() && steps[0] == "--perch-host") return serveBridge(argc, argv, {steps.begin() + 1, steps.end()});
  std::optional<std::filesystem::path> remote;
  if (steps.size() >= 2 && steps[0] == "--remote") {
    remote = steps[1];
    steps.erase(steps.begin(), steps.begin() + 2);
  }
  if (steps.size() == 1 && steps[0] == "register") {
    const auto service = SMAppService::daemonServiceWithPlistName(std::string(ZQFanHelperIdentity::plist));
    if (const auto error = service.registerAndReturnError()) std::fprintf(stderr, "register: %s\n", error->message.c_str());
    std::printf("%d\n", static_cast<int>(service.status()));
    return 0;
  }
  QCoreApplication app(argc, argv);
  auto platform = ZQMakeSystemFanServicePlatform();
  auto service = ZQFanService::make(remote, platform);
  // What changes while a step waits (a heartbeat's answer, the helper's watchdog) is shown at once.
  QObject::connect(service.get(), &ZQFanService::modeChanged, [&] { printLine(state(*service, "changed")); });
  QObject::connect(service.get(), &ZQFanService::errorChanged, [&] { printLine(state(*service, "changed")); });
  QTimer::singleShot(0, [&] { run(service, platform->scheduler(), steps); });
  const int status = app.exec();
  // What shutdown ends (a sample, polling, calls on the dropped connection) ends through the event loop.
  service->shutdown();
  for (int i = 0; i < 500 && !service->settled(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    QThread::msleep(2);
  }
  return status;
}
