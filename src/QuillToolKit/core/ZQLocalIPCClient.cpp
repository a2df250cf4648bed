#include <sys/socket.h>

#include "ZQLocalIPC.h"
#include "ZQLocalWire.h"
#include "Dispatch.h"

namespace fs = std::filesystem;

// Everything a submitted block needs. Blocks hold the core, so it outlives the client object until the
// requests already submitted have run; the queue is its last member and so ends first.
namespace ZQLocalIPCDetail {

struct ClientCore {
  ClientCore(fs::path u, std::string r, ZQLocalIPCOptions o)
      : url(std::move(u)), requirement(std::move(r)), options(std::move(o)) {}

  const fs::path url;
  const std::string requirement;
  const ZQLocalIPCOptions options;
  // Touched only on the queue.
  ZQLocalWire::Descriptor descriptor;
  std::optional<ZQPeerProcess> peer;  // the server process of `descriptor`
  bool invalidated = false;
  DispatchQueue queue{"Quillmere.LocalIPC.Client"};

  ZQBytes exchange(const ZQBytes& payload) {
    if (invalidated) throw ZQLocalIPCError(ZQLocalIPCError::unavailable);
    // The server ends a connection that stays silent for its idle limit. Noticing that here, before
    // the request is written, keeps a pause from turning into a failed request against a healthy server.
    if (descriptor && ZQLocalWire::peerHasClosed(descriptor.get())) descriptor.reset();
    bool fresh = false;
    if (!descriptor) {
      peer.reset();
      descriptor = ZQLocalWire::connect(url, options.timeouts.socket);
      fresh = true;
    }
    ZQLocalWire::authenticate(descriptor.get(), requirement, options.runningCodeCheck, peer);
    if (fresh) ZQLocalWire::answerGreeting(descriptor.get(), ZQLocalWire::sender(*peer));
    ZQLocalWire::writeFrame(payload, descriptor.get());
    return ZQLocalWire::readFrame(descriptor.get(), ZQLocalWire::sender(*peer));
  }
};

}  // namespace ZQLocalIPCDetail

using ZQLocalIPCDetail::ClientCore;

ZQLocalIPCClient::ZQLocalIPCClient(fs::path url, std::string requirement, ZQLocalIPCOptions options)
    : core_(std::make_shared<ClientCore>(std::move(url), std::move(requirement), std::move(options))) {}

ZQLocalIPCClient::~ZQLocalIPCClient() = default;

const fs::path& ZQLocalIPCClient::url() const { return core_->url; }

void ZQLocalIPCClient::request(ZQBytes payload, std::function<void(Result)> done) {
  core_->queue.async([core = core_, payload = std::move(payload), done = std::move(done)] {
    Result result = ZQLocalIPCError(ZQLocalIPCError::unavailable);
    try {
      result = core->exchange(payload);
    } catch (const ZQLocalIPCError& error) {
      core->descriptor.reset();  // no shutdown: the next request simply connects anew
      result = error;
    } catch (...) {
      core->descriptor.reset();
      result = ZQLocalIPCError(ZQLocalIPCError::unavailable);
    }
    if (done) done(std::move(result));
  });
}

std::future<ZQBytes> ZQLocalIPCClient::request(ZQBytes payload) {
  auto promise = std::make_shared<std::promise<ZQBytes>>();
  auto future = promise->get_future();
  request(std::move(payload), [promise](Result result) {
    if (auto* reply = std::get_if<ZQBytes>(&result)) promise->set_value(std::move(*reply));
    else promise->set_exception(std::make_exception_ptr(std::get<ZQLocalIPCError>(result)));
  });
  return future;
}

void ZQLocalIPCClient::invalidate() {
  core_->queue.async([core = core_] {
    core->invalidated = true;
    if (core->descriptor) {
      ::shutdown(core->descriptor.get(), SHUT_RDWR);
      core->descriptor.reset();
    }
  });
}
