// The test application's executable, sealed into ZQTestApp.app twice: as the main executable and as
// the helper (ZQFanControlHelper). Run with a command it acts as the application:
//   identity                         prints the helper identity as JSON
//   status|register|unregister PLIST the registration calls; prints the status, or "error CODE MESSAGE"
//   approve-prompt                   asks for approval; prints the instructions it was given
//   raw LINE                         sends LINE to the launch-daemon manager; prints its answer line
//   linger                           does nothing for a minute (sealed code in a process for tests)
//   status-watch PLIST FILE          writes the status into FILE (replacing it) every 50 ms for a minute,
//                                    as a running application reads it at every sample
// Started by the launch-daemon manager (no arguments, sockets handed over) it acts as a helper and
// records what it saw in <platform root>/helper.log, one JSON line per event. Its behaviour comes from
// <platform root>/helper-mode: "serve" (default: greet each client with "hello <pid>", exit 0 when the
// last one leaves or on SIGTERM), "exit" (exit 0 at once), "fail" (exit 3 at once), "ignore-term"
// (serve, ignoring SIGTERM).

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "SMAppService.h"
#include "SecCode.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFileIO.h"
#include "ZQJSONCoding.h"
#include "ZQLaunchdControl.h"
#include "ZQLaunchdRegistry.h"
#include "ZQPlatformPaths.h"
#include "ZQUnixSocket.h"

namespace {

void record(ZQJson event) {
  event["pid"] = ::getpid();
  // When the manager forked this process (the moment its throttle governs), not when we got here.
  event["forkedAt"] = static_cast<double>(ZQProcessStartTime(::getpid()).value_or(0)) / ::sysconf(_SC_CLK_TCK);
  std::ofstream(ZQPlatform::root() / "helper.log", std::ios::app) << ZQJSON::dump(event) << "\n";
}

int runHelper(int argc) {
  const auto modeText = ZQReadFile(ZQPlatform::root() / "helper-mode", 64);
  const std::string mode = modeText ? modeText->substr(0, modeText->find('\n')) : "serve";

  sigset_t blocked;
  ::sigprocmask(SIG_SETMASK, nullptr, &blocked);
  bool maskEmpty = true;
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&blocked, signal) == 1) maskEmpty = false;
  const int count = sd_listen_fds(1);
  int listening = 0;
  socklen_t length = sizeof listening;
  const bool fd3Listens = count >= 1 && ::getsockopt(SD_LISTEN_FDS_START, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening;
  char cwd[4096] = "";
  record({{"event", "start"}, {"uid", ::geteuid()}, {"argc", argc}, {"cwd", ::getcwd(cwd, sizeof cwd) ? cwd : ""},
          {"fds", count}, {"fd3Listens", fd3Listens}, {"maskEmpty", maskEmpty},
          {"stdinIsNull", ::isatty(0) == 0 && ::lseek(0, 0, SEEK_CUR) == 0}});
  if (mode == "fail") return 3;
  if (mode == "exit" || count < 1) return 0;

  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  if (mode == "ignore-term") {
    ::signal(SIGTERM, SIG_IGN);
  } else {
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
  }
  const int signals = mode == "ignore-term" ? -1 : ::signalfd(-1, &term, SFD_CLOEXEC);
  std::vector<ZQFileDescriptor> clients;
  bool served = false;
  for (;;) {
    std::vector<pollfd> fds{{SD_LISTEN_FDS_START, POLLIN, 0}, {signals, POLLIN, 0}};
    for (const auto& client : clients) fds.push_back({client.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[1].revents) {
      record({{"event", "term"}});
      return 0;
    }
    if (fds[0].revents) {
      ZQFileDescriptor client(::accept4(SD_LISTEN_FDS_START, nullptr, nullptr, SOCK_CLOEXEC));
      if (client) {
        (void)ZQSendAll(client.get(), "hello " + std::to_string(::getpid()) + "\n");
        clients.push_back(std::move(client));
        served = true;
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      char byte;
      if (fds[i].revents && ::recv(fds[i].fd, &byte, 1, 0) <= 0)
        std::erase_if(clients, [&](const ZQFileDescriptor& client) { return client.get() == fds[i].fd; });
    }
    if (served && clients.empty()) {
      record({{"event", "exit"}});
      return 0;
    }
  }
}

// Sends `line` to the launch-daemon manager as it is and prints its answer line ("" when none comes
// within 30 s): requests no well-behaved client would send.
int sendRaw(const std::string& line) {
  const auto answer = ZQLaunchdExchangeLine(line, 30);
  if (!answer) return 1;
  std::printf("%s\n", answer->c_str());
  return 0;
}

std::string describe(const std::optional<SMAppServiceError>& error) {
  return error ? "error " + std::to_string(error->code) + " " + error->message : "ok";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command.empty()) return runHelper(argc);
  if (command == "identity") {
    ZQJson identity = {{"applicationURL", ZQFanHelperIdentity::applicationURL().string()},
                       {"supportsControlService", ZQFanHelperIdentity::supportsControlService()}};
    ZQJSON::putOptional(identity, "serverRequirement", ZQFanHelperIdentity::serverRequirement());
    ZQJSON::putOptional(identity, "registrationBuild", ZQFanHelperIdentity::registrationBuild());
    ZQJSON::putOptional(identity, "requirement", ZQFanHelperIdentity::requirement());
    std::printf("%s\n", ZQJSON::dump(identity).c_str());
    return 0;
  }
  if (command == "raw" && argc == 3) return sendRaw(argv[2]);
  if (command == "status-watch" && argc == 4) {
    const auto service = SMAppService::daemonServiceWithPlistName(argv[2]);
    for (int round = 0; round < 1200; ++round) {
      ZQWriteFileAtomically(argv[3], std::to_string(static_cast<int>(service.status())));
      ::usleep(50'000);
    }
    return 0;
  }
  if (command == "linger") {
    ::sleep(60);
    return 0;
  }
  if (command == "approve-prompt") {
    std::printf("%s\n", SMAppService::openSystemSettingsLoginItems().value_or("").c_str());
    return 0;
  }
  if (argc != 3) return 2;
  const auto service = SMAppService::daemonServiceWithPlistName(argv[2]);
  if (command == "status") {
    std::printf("%d\n", static_cast<int>(service.status()));
    return 0;
  }
  if (command == "register") {
    const auto error = service.registerAndReturnError();
    std::printf("%s\n", error ? describe(error).c_str() : std::to_string(static_cast<int>(service.status())).c_str());
    return error ? 1 : 0;
  }
  if (command == "unregister") {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::optional<SMAppServiceError>> outcome;
    service.unregisterWithCompletionHandler([&](std::optional<SMAppServiceError> error) {
      std::lock_guard lock(mutex);
      outcome = std::move(error);
      done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outcome.has_value(); });
    std::printf("%s\n", describe(*outcome).c_str());
    return *outcome ? 1 : 0;
  }
  return 2;
}
