// A process at one end of local messaging, for the tests that run both ends as real processes.
//
//   ZQIPCPeer serve SOCKET REQUIREMENT     serves until standard input ends; answers "<pid>:<request>";
//                                          prints "ready" once it listens, or the error and exits 1
//   ZQIPCPeer request SOCKET REQUIREMENT TEXT...
//                                          sends each TEXT in turn and prints one line per reply:
//                                          the reply, or "error:<case>"
//   ZQIPCPeer linger                       does nothing for a minute
//
// Both ends check each other with the real code-identity checks.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "ZQLocalIPC.h"

namespace {

const char* caseName(ZQLocalIPCError::Code code) {
  switch (code) {
    case ZQLocalIPCError::unavailable: return "unavailable";
    case ZQLocalIPCError::permission: return "permission";
    case ZQLocalIPCError::invalidMessage: return "invalidMessage";
    case ZQLocalIPCError::alreadyRunning: return "alreadyRunning";
    case ZQLocalIPCError::refused: return "refused";
  }
  return "?";
}

int serve(const std::string& socket, const std::string& requirement) {
  const std::string prefix = std::to_string(::getpid()) + ":";
  ZQLocalIPCServer server(
      socket, requirement,
      [&](ZQBytes request, ZQUUID, ZQLocalIPCServer::Reply reply) {
        ZQBytes answer(prefix.begin(), prefix.end());
        answer.insert(answer.end(), request.begin(), request.end());
        reply(std::move(answer));
      },
      [](ZQUUID) {});
  try {
    server.start();
  } catch (const ZQLocalIPCError& error) {
    std::printf("error:%s\n", caseName(error.code()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

int request(const std::string& socket, const std::string& requirement, int count, char** texts) {
  ZQLocalIPCClient client(socket, requirement);
  for (int i = 0; i < count; ++i) {
    const std::string text = texts[i];
    try {
      const ZQBytes reply = client.request(ZQBytes(text.begin(), text.end())).get();
      std::printf("%s\n", std::string(reply.begin(), reply.end()).c_str());
    } catch (const ZQLocalIPCError& error) {
      std::printf("error:%s\n", caseName(error.code()));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 4) return serve(argv[2], argv[3]);
  if (mode == "linger") {
    ::sleep(60);
    return 0;
  }
  if (mode == "request" && argc >= 5) return request(argv[2], argv[3], argc - 4, argv + 4);
  std::fprintf(stderr, "usage: ZQIPCPeer serve SOCKET REQUIREMENT | request SOCKET REQUIREMENT TEXT...\n");
  return 2;
}
