// A client of the privileged helper for the integration tests and the benchmark. Sealed as the main
// executable of a test application bundle (beside the real helper), it talks to the helper the way
// the fan service does: over the Mach service, demanding the helper build of its own bundle.
//
//   ZQHelperTestClient register                 registers the bundle's launch daemon; prints the status
//   ZQHelperTestClient pipe SOCKET              a byte pipe between standard input and output and the
//                                               Unix socket SOCKET, as this build (ZQSocketRelay.h)
//   ZQHelperTestClient [--helper=REQ] STEP...   runs the steps in order, one JSON line per call
//                                               (REQ: the helper build to demand when this copy has
//                                               no bundle of its own to take it from):
//     apply:maximum | apply:manual:PERCENT | apply:custom | apply:system | apply:size:BYTES
//     heartbeat | restore | sleep:SECONDS | hold (a heartbeat every 2 s, until killed)
//     rounds:N (N applies, alternating manual 60 % and 70 %; prints the median round trip in ms)
//
// Each call line is {"call":..., "reply":<text or null>} (heartbeats: "mode" and "error"), or
// {"call":..., "failed":<connection error code>} when the call did not get through.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "NSXPCConnection.h"
#include "SMAppService.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanHelperProtocol.h"
#include "ZQFanModels.h"
#include "ZQJSONCoding.h"
#include "ZQSocketRelay.h"

namespace {

using Clock = std::chrono::steady_clock;

void emit(const ZQJson& line) {
  std::printf("%s\n", ZQJSON::dump(line).c_str());
  std::fflush(stdout);
}

ZQJson text(const std::optional<std::string>& value) { return value ? ZQJson(*value) : ZQJson(nullptr); }

std::vector<std::uint8_t> requestData(const ZQFanControlRequest& request, std::size_t size = 0) {
  std::string json = ZQJSON::dump(request.toJSON());
  if (json.size() < size) json.append(size - json.size(), ' ');  // white space keeps it valid JSON
  return std::vector<std::uint8_t>(json.begin(), json.end());
}

class Helper {
 public:
  explicit Helper(const std::string& requirement) {
    connection_ = NSXPCConnection::makeWithMachServiceName(std::string(ZQFanHelperIdentity::name), NSXPCConnection::privileged);
    connection_->setCodeSigningRequirement(requirement);
    connection_->setRemoteObjectInterface(ZQFanHelperProtocol::interface());
    connection_->resume();
  }
  ~Helper() { connection_->invalidate(); }

  // One call; the line it prints, or a failure line.
  ZQJson apply(std::vector<std::uint8_t> data) {
    return call("apply", [&](auto& helper, auto done) {
      helper.apply(std::move(data), [done](std::optional<std::string> error) { done(ZQJson{{"reply", text(error)}}); });
    });
  }
  ZQJson heartbeat() {
    return call("heartbeat", [&](auto& helper, auto done) {
      helper.heartbeat([done](std::optional<std::string> mode, std::optional<std::string> error) {
        done(ZQJson{{"mode", text(mode)}, {"error", text(error)}});
      });
    });
  }
  ZQJson restore() {
    return call("restore", [&](auto& helper, auto done) {
      helper.restore([done](std::optional<std::string> error) { done(ZQJson{{"reply", text(error)}}); });
    });
  }

 private:
  template <class Body>
  ZQJson call(const char* name, Body body) {
    auto result = std::make_shared<std::promise<ZQJson>>();
    auto once = std::make_shared<std::once_flag>();
    auto done = [result, once](ZQJson value) { std::call_once(*once, [&] { result->set_value(std::move(value)); }); };
    auto proxy = connection_->remoteObjectProxyWithErrorHandler<ZQFanHelperProtocol>(
        [done](NSXPCConnectionError error) { done(ZQJson{{"failed", static_cast<int>(error)}}); });
    body(*proxy, done);
    auto future = result->get_future();
    ZQJson line = future.wait_for(std::chrono::seconds(20)) == std::future_status::ready ? future.get() : ZQJson{{"failed", "timeout"}};
    line["call"] = name;
    return line;
  }

  std::shared_ptr<NSXPCConnection> connection_;
};

int registerDaemon() {
  const auto service = SMAppService::daemonServiceWithPlistName(std::string(ZQFanHelperIdentity::plist));
  if (const auto error = service.registerAndReturnError()) {
    std::fprintf(stderr, "register: %s\n", error->message.c_str());
  }
  std::printf("%d\n", static_cast<int>(service.status()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> steps(argv + 1, argv + argc);
  if (steps.size() == 1 && steps[0] == "register") return registerDaemon();
  if (steps.size() == 2 && steps[0] == "pipe") return ZQTest::relaySocket(steps[1]);

  std::optional<std::string> requirement;
  if (!steps.empty() && steps.front().starts_with("--helper=")) {
    requirement = steps.front().substr(9);
    steps.erase(steps.begin());
  } else {
    requirement = ZQFanHelperIdentity::serverRequirement();
  }
  if (!requirement) {
    std::fprintf(stderr, "the helper in this bundle is not validly signed\n");
    return 3;
  }
  Helper helper(*requirement);
  for (const auto& step : steps) {
    if (step == "apply:maximum") emit(helper.apply(requestData({ZQFanMode::maximum, {}, {}})));
    else if (step == "apply:custom") emit(helper.apply(requestData({ZQFanMode::custom, {}, {}})));
    else if (step == "apply:system") emit(helper.apply(requestData({ZQFanMode::system, {}, {}})));
    else if (step.starts_with("apply:manual:")) {
      const double percent = std::stod(step.substr(13));
      emit(helper.apply(requestData({ZQFanMode::manual, {{0, percent}, {1, percent}}, {}})));
    } else if (step.starts_with("apply:size:")) {
      emit(helper.apply(requestData({ZQFanMode::maximum, {}, {}}, std::stoul(step.substr(11)))));
    } else if (step == "heartbeat") emit(helper.heartbeat());
    else if (step == "restore") emit(helper.restore());
    else if (step.starts_with("sleep:")) std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(step.substr(6))));
    else if (step == "hold") {
      for (;;) {
        emit(helper.heartbeat());
        std::this_thread::sleep_for(std::chrono::seconds(2));
      }
    } else if (step.starts_with("rounds:")) {
      const int rounds = std::stoi(step.substr(7));
      std::vector<double> milliseconds;
      for (int i = 0; i < rounds; ++i) {
        const double percent = i % 2 ? 70 : 60;
        const auto started = Clock::now();
        const ZQJson line = helper.apply(requestData({ZQFanMode::manual, {{0, percent}, {1, percent}}, {}}));
        milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (!line.contains("reply") || !line["reply"].is_null()) {
          emit(line);
          return 1;
        }
      }
      std::sort(milliseconds.begin(), milliseconds.end());
      emit(ZQJson{{"call", "rounds"}, {"count", rounds}, {"medianMilliseconds", milliseconds[milliseconds.size() / 2]}});
    } else {
      std::fprintf(stderr, "unknown step %s\n", step.c_str());
      return 2;
    }
  }
  return 0;
}
