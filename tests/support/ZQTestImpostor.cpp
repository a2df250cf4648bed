// A process that speaks through a socket it shares with sealed code. It connects, forks, and execs the
// sealed program; its child waits until that program runs in the process that connected (so any check
// of the connecting process finds sealed code), then sends the request and records the answer.
//
//   zq-test-impostor [--uid=N] [--write-first] OUT SOCKET PROTOCOL REQUEST PROGRAM [ARGUMENT...]
//
// With --uid the whole thing runs as that user (OUT is opened first). With --write-first the connecting
// process writes the request itself before it execs the program (so the bytes carry the pid that the
// check will find running sealed code), and the child only waits for the answer. OUT receives
// "speaking" when the request is sent (or, with --write-first, once the program runs), then the
// answer, or "closed" when the server ended the connection without one. PROTOCOL: "line" (REQUEST and a newline; the answer is a line), "frame" (a 4-byte big-endian
// length and REQUEST; the answer is a frame), "xpc" (as "frame"). A greeting before the answer is
// skipped.

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "ZQUnixSocket.h"

namespace fs = std::filesystem;

namespace {

void writeLine(int out, const std::string& text) {
  const std::string line = text + "\n";
  [[maybe_unused]] const auto ignored = ::write(out, line.data(), line.size());
}

std::optional<std::string> readFrame(int fd) {
  unsigned char header[4];
  if (!ZQReadExactly(fd, header, sizeof header)) return std::nullopt;
  const std::uint32_t length = ZQFrameLength(header);
  if (length > (1u << 20)) return std::nullopt;
  std::string payload(length, '\0');
  if (!ZQReadExactly(fd, payload.data(), length)) return std::nullopt;
  return payload;
}

std::optional<std::string> readLine(int fd) {
  std::string line;
  char c;
  while (::recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

std::string frame(const std::string& payload) {
  const auto header = ZQFrameLengthBytes(static_cast<std::uint32_t>(payload.size()));
  return std::string(header.begin(), header.end()) + payload;
}

std::string encoded(const std::string& protocol, const std::string& request) {
  return protocol == "line" ? request + "\n" : frame(request);
}

// In the child: once the parent runs `program`, send and record the answer.
[[noreturn]] void speak(int out, int fd, pid_t parent, const fs::path& program, const std::string& protocol,
                        const std::string& request, bool written) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code error;
  while (fs::read_symlink("/proc/" + std::to_string(parent) + "/exe", error) != program) {
    if (std::chrono::steady_clock::now() > deadline) {
      writeLine(out, "the program never ran");
      ::_exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  writeLine(out, "speaking");
  if (!written && !ZQSendAll(fd, encoded(protocol, request))) {
    writeLine(out, "closed");
    ::_exit(0);
  }
  ZQSetSocketTimeout(fd, std::chrono::seconds(20), ZQSocketDirection::receive);
  // A greeting the server sent (it never should, to us) is not the answer: the answer comes after it.
  const auto greeting = [&](const std::string& text) {
    return protocol == "xpc" || text.starts_with("hello:") || text.starts_with(R"({"hello")");
  };
  std::optional<std::string> answer = protocol == "line" ? readLine(fd) : readFrame(fd);
  if (answer && greeting(*answer)) answer = protocol == "line" ? readLine(fd) : readFrame(fd);
  writeLine(out, answer.value_or("closed"));
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  uid_t uid = 0;
  bool writeFirst = false;
  if (argc > first && std::strncmp(argv[first], "--uid=", 6) == 0) {
    uid = static_cast<uid_t>(std::stoul(argv[first] + 6));
    ++first;
  }
  if (argc > first && std::strcmp(argv[first], "--write-first") == 0) {
    writeFirst = true;
    ++first;
  }
  if (argc - first < 5) {
    std::fprintf(stderr, "usage: zq-test-impostor [--uid=N] [--write-first] OUT SOCKET PROTOCOL REQUEST PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const int out = ::open(argv[first], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return 2;
  if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) return 2;
  const std::string socketPath = argv[first + 1], protocol = argv[first + 2], request = argv[first + 3];
  const fs::path program = fs::canonical(argv[first + 4]);

  if (!ZQUnixSocketAddress(socketPath)) return 2;
  const auto fd = ZQConnectUnixSocket(socketPath);
  if (!fd) {
    writeLine(out, "cannot connect");
    return 1;
  }
  if (writeFirst && !ZQSendAll(fd->get(), encoded(protocol, request))) {
    writeLine(out, "closed");
    return 1;
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) speak(out, fd->get(), parent, program, protocol, request, writeFirst);
  ::execv(program.c_str(), argv + first + 4);
  return 127;
}
