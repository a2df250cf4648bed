// zq-vsmcd: the simulated Mac. Holds one virtual controller and serves it on
// <platform root>/run/zq/vsmc.sock until SIGTERM or SIGINT. Its state lives as long as the process.
//
//   zq-vsmcd [--profile intel|intel-t2|apple-silicon] [--socket PATH] [--test-mode-delay SECONDS]

#include <signal.h>
#include <sys/signalfd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "ZQAppleSMCSocketBackend.h"
#include "ZQProcessOutput.h"
#include "ZQVirtualSMCServer.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: zq-vsmcd [--profile intel|intel-t2|apple-silicon] [--socket PATH] "
               "[--test-mode-delay SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ZQIgnoreClosedOutput();
  ZQVirtualSMC::Options options;
  std::filesystem::path socket = ZQAppleSMCSocketBackend::defaultSocketPath();
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string next = argv[++i];
    if (argument == "--profile") {
      options.profile = next;
    } else if (argument == "--socket") {
      socket = next;
    } else if (argument == "--test-mode-delay") {
      char* end = nullptr;
      options.testModeDelay = std::strtod(next.c_str(), &end);
      if (*end != '\0' || !(options.testModeDelay >= 0)) return usage();
    } else {
      return usage();
    }
  }

  // The signals arrive through a descriptor the server polls, so they end the loop between requests.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const ZQAppleSMC::FileDescriptor stop(::signalfd(-1, &signals, SFD_CLOEXEC));

  try {
    auto controller = std::make_shared<ZQVirtualSMC>(options);
    ZQVirtualSMCServer server(controller, socket);
    std::fprintf(stderr, "zq-vsmcd: %s controller on %s\n", options.profile.c_str(), socket.c_str());
    server.run(stop.get());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zq-vsmcd: %s\n", error.what());
    return 1;
  }
  return 0;
}
