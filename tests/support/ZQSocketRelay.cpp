/*
 * One poll loop copies bytes both ways between standard input and output and a Unix socket, using
 * a single buffer. Each turn drains the socket side before taking input, so a closed connection
 * ends the loop first. Short writes to standard output are finished by a helper.
 */
#include "ZQSocketRelay.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "ZQUnixSocket.h"

namespace ZQTest {

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

int relaySocket(const std::filesystem::path& path) {
  auto socket = ZQConnectUnixSocket(path);
  if (!socket) return 1;
  const int fd = socket->get();
  bool inputOpen = true;
  char buffer[65536];
  for (;;) {
    // poll skips an entry whose descriptor is negative. Once input has ended, -1 takes its place;
    // otherwise the end of file would report ready on each turn and the loop would spin.
    pollfd watched[2] = {{fd, POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (watched[0].revents) {
      const ssize_t received = ::read(fd, buffer, sizeof buffer);
      if (received < 0 && errno == EINTR) continue;
      if (received <= 0) return 0;  // the server ended the connection
      if (!writeAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(received))) return 1;
    }
    if (watched[1].revents) {
      const ssize_t read = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) {
        inputOpen = false;
        continue;
      }
      if (!ZQSendAll(fd, buffer, static_cast<std::size_t>(read))) return 0;  // closed while we spoke
    }
  }
}

}  // namespace ZQTest
