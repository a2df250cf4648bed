#include "ZQLaunchdControl.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "ZQLaunchdRegistry.h"

std::optional<ZQJson> ZQLaunchdSendRequest(const ZQJson& request, double timeoutSeconds, std::string& error) {
  const std::string path = ZQLaunchd::controlSocketPath().string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    error = "The launch-daemon manager's socket path is too long.";
    return std::nullopt;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(timeoutSeconds);
  timeout.tv_usec = static_cast<suseconds_t>(std::fmod(timeoutSeconds, 1.0) * 1e6);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  std::optional<ZQJson> answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = "The launch-daemon manager is not running (" + std::string(std::strerror(errno)) + ").";
    ::close(fd);
    return std::nullopt;
  }
  const std::string line = ZQJSON::dump(request) + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string received;
  char buffer[4096];
  while (sent == line.size() && received.find('\n') == std::string::npos && received.size() <= ZQLaunchdMaximumMessage) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t end = received.find('\n');
  if (end == std::string::npos) {
    error = "The launch-daemon manager did not answer.";
    return std::nullopt;
  }
  try {
    answer = ZQJSON::parse(std::string_view(received).substr(0, end));
    if (!answer->is_object()) throw ZQDecodingError("not an object");
  } catch (const std::exception&) {
    error = "The launch-daemon manager answered with an invalid message.";
    return std::nullopt;
  }
  return answer;
}
