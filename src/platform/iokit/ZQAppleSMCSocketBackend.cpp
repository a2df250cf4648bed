/*
 * Carries command blocks to a controller listening on a Unix socket, one frame out and one back
 * per call. Opening connects at once, so an absent controller is reported there, and the
 * descriptor passes to the session. A failed exchange closes it, and the next call connects anew.
 */
#include "ZQAppleSMCSocketBackend.h"

#include <cerrno>
#include <cstring>

#include "ZQPlatformPaths.h"

namespace {

class SocketConnection final : public ZQAppleSMCConnection {
 public:
  SocketConnection(std::string socket, double timeout, ZQAppleSMC::FileDescriptor fd)
      : socket_(std::move(socket)), timeout_(timeout), fd_(std::move(fd)) {}

  ZQAppleSMCReply call(const ZQAppleSMCBlock& input) override {
    ZQAppleSMCReply reply;
    // The reply starts as a failure that echoes the input with no output; it is overwritten only
    // after a full answer has arrived.
    reply.block = input;
    reply.outputSize = 0;
    reply.kernelResult = kIOReturnNotResponding;
    // Only the new command goes over the new stream; the one that failed is not sent again.
    if (!fd_) fd_ = ZQAppleSMC::connectUnixSocket(socket_, timeout_);
    if (!fd_) return reply;
    std::uint8_t payload[1 + ZQAppleSMC::blockSize];
    payload[0] = ZQAppleSMC::callFrame;
    std::memcpy(payload + 1, input.data(), input.size());
    try {
      const auto answer = ZQAppleSMC::exchange(fd_.get(), payload);
      // Two 4-byte numbers and the block make 88 bytes. Another length is handled below like a
      // socket failure.
      if (answer.size() != 8 + ZQAppleSMC::blockSize) throw std::runtime_error("malformed reply");
      auto be32 = [&](std::size_t at) {
        return (std::uint32_t(answer[at]) << 24) | (std::uint32_t(answer[at + 1]) << 16) |
               (std::uint32_t(answer[at + 2]) << 8) | std::uint32_t(answer[at + 3]);
      };
      reply.kernelResult = static_cast<kern_return_t>(be32(0));
      reply.outputSize = be32(4);
      std::memcpy(reply.block.data(), answer.data() + 8, reply.block.size());
    } catch (const std::exception&) {
      // The stream may hold half an exchange now, and a late answer would be taken for the next call's:
      // nothing more is read from it.
      fd_.reset();
    }
    return reply;
  }

 private:
  std::string socket_;
  double timeout_;
  ZQAppleSMC::FileDescriptor fd_;
};

}  // namespace

ZQAppleSMCSocketBackend::ZQAppleSMCSocketBackend(std::filesystem::path socket, double timeoutSeconds)
    : socket_(std::move(socket)), timeout_(timeoutSeconds) {}

std::filesystem::path ZQAppleSMCSocketBackend::defaultSocketPath() { return ZQPlatform::runDirectory() / "vsmc.sock"; }

kern_return_t ZQAppleSMCSocketBackend::open(std::shared_ptr<ZQAppleSMCConnection>& connection) {
  auto fd = ZQAppleSMC::connectUnixSocket(socket_.string(), timeout_);
  // Reads errno as the failed connect left it, so no other call may come between.
  if (!fd) return errno == EACCES || errno == EPERM ? kIOReturnNotPermitted : kIOReturnNoDevice;
  connection = std::make_shared<SocketConnection>(socket_.string(), timeout_, std::move(fd));
  return KERN_SUCCESS;
}
