#include "ZQLaunchdControl.h"

#include <sys/socket.h>

#include <cerrno>

#include "ZQLaunchdRegistry.h"
#include "ZQUnixSocket.h"

ZQExpected<ZQJson, ZQLaunchdRequestError> ZQLaunchdSendRequest(const ZQJson& request, double timeoutSeconds) {
  using Kind = ZQLaunchdRequestError::Kind;
  const auto fail = [](Kind kind, std::string message) { return ZQUnexpected{ZQLaunchdRequestError{kind, std::move(message)}}; };
  const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(timeoutSeconds));
  const auto fd = ZQConnectUnixSocket(ZQLaunchd::controlSocketPath(), timeout);
  if (!fd) {
    switch (fd.error().kind) {
      case ZQSocketError::Kind::pathTooLong:
        return fail(Kind::unreachable, "The launch-daemon manager's socket path is too long.");
      case ZQSocketError::Kind::connect:
        return fail(Kind::notRunning, "The launch-daemon manager is not running (" + fd.error().describe() + ").");
      default:
        return fail(Kind::unreachable, fd.error().describe());
    }
  }
  std::string received;
  if (ZQSendAll(fd->get(), ZQJSON::dump(request) + "\n")) {
    char buffer[4096];
    while (received.find('\n') == std::string::npos && received.size() <= ZQLaunchdMaximumMessage) {
      const ssize_t n = ::recv(fd->get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  const std::size_t end = received.find('\n');
  if (end == std::string::npos) return fail(Kind::noAnswer, "The launch-daemon manager did not answer.");
  try {
    ZQJson answer = ZQJSON::parse(std::string_view(received).substr(0, end));
    if (!answer.is_object()) throw ZQDecodingError("not an object");
    return answer;
  } catch (const std::exception&) {
    return fail(Kind::invalidAnswer, "The launch-daemon manager answered with an invalid message.");
  }
}
