/*
 * Carries one request to the launch-daemon manager and brings back its one-line answer.
 * ZQLaunchdSendRequest() turns JSON into a line, and ZQLaunchdExchangeLine() opens a fresh
 * connection for it, echoes the manager's greeting and reads the answer. Failures come back as a
 * kind with a message for people.
 */
#include "ZQLaunchdControl.h"

#include <sys/socket.h>

#include <cerrno>

#include "ZQLaunchdRegistry.h"
#include "ZQUnixSocket.h"

// `line` must hold no line end of its own, since that is what ends a message.
ZQExpected<std::string, ZQLaunchdRequestError> ZQLaunchdExchangeLine(std::string_view line, double timeoutSeconds) {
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
  // Reads up to the next line end; false when the stream ends or fails first.
  const auto readLine = [&] {
    char buffer[4096];
    // The size limit keeps a peer that sends no line end from filling memory; passing it without
    // one counts as no answer.
    while (received.find('\n') == std::string::npos && received.size() <= ZQLaunchdMaximumMessage) {
      const ssize_t n = ::recv(fd->get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received.find('\n') != std::string::npos;
  };
  // The manager greets us once it has checked us; we speak only after echoing its greeting.
  if (!readLine()) return fail(Kind::noAnswer, "The launch-daemon manager did not answer.");
  const std::size_t greetingEnd = received.find('\n') + 1;
  const std::string greeting = received.substr(0, greetingEnd);
  // Only the greeting is removed: bytes that arrived with it already belong to the answer, and
  // readLine() searches them first.
  received.erase(0, greetingEnd);
  // The greeting still carries its line end, so the echo and the request go out as two lines in
  // one send.
  if (!ZQSendAll(fd->get(), greeting + std::string(line) + "\n") || !readLine())
    return fail(Kind::noAnswer, "The launch-daemon manager did not answer.");
  return received.substr(0, received.find('\n'));
}

ZQExpected<ZQJson, ZQLaunchdRequestError> ZQLaunchdSendRequest(const ZQJson& request, double timeoutSeconds) {
  auto line = ZQLaunchdExchangeLine(ZQJSON::dump(request), timeoutSeconds);
  if (!line) return ZQUnexpected{line.error()};
  try {
    ZQJson answer = ZQJSON::parse(*line);
    // Callers look up members such as "error" in the answer, so only an object is passed on.
    if (!answer.is_object()) throw ZQDecodingError("not an object");
    return answer;
  } catch (const std::exception&) {
    return ZQUnexpected{ZQLaunchdRequestError{ZQLaunchdRequestError::Kind::invalidAnswer,
                                              "The launch-daemon manager answered with an invalid message."}};
  }
}
