// Feeds arbitrary bytes to the frame reader as a peer would send them, and every payload it yields to
// the decoders of the records that travel in frames. Checks that every frame is within the wire
// limits, that no more is read than was sent, and that every failure is a typed error.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "ZQExternalTool.h"
#include "ZQLocalWire.h"

namespace {

// Stays well inside a socket buffer, so the whole input can be written before it is read.
constexpr std::size_t kMaxInput = 64 * 1024;

void decodePayload(const ZQBytes& payload) {
  try {
    const ZQJson json = ZQJSON::parse(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    try {
      (void)json.get<ZQExternalToolRegistration>();
    } catch (const ZQDecodingError&) {
    }
    try {
      (void)json.get<ZQExternalToolKind>();
    } catch (const ZQDecodingError&) {
    }
  } catch (const ZQDecodingError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  ZQLocalWire::Descriptor writer(fds[0]), reader(fds[1]);
  ZQLocalWire::applyConnectionOptions(reader.get(), std::chrono::seconds(5));
  if (!ZQSendAll(writer.get(), data, size)) std::abort();
  writer.reset();  // the peer is done: the reader meets the end of the stream

  std::size_t consumed = 0;
  for (;;) {
    try {
      const ZQBytes payload = ZQLocalWire::readFrame(reader.get());
      if (payload.empty() || payload.size() > ZQLocalWire::kMaxPayload) std::abort();
      consumed += 4 + payload.size();
      if (consumed > size) std::abort();
      decodePayload(payload);
    } catch (const ZQLocalIPCError& error) {
      if (error.code() != ZQLocalIPCError::unavailable && error.code() != ZQLocalIPCError::invalidMessage) std::abort();
      break;
    }
  }
  return 0;
}
