#include "ZQVirtualSMCServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "ZQFileIO.h"
#include "ZQUnixSocket.h"

using namespace ZQAppleSMC;

namespace {

using Clock = std::chrono::steady_clock;

// A client must finish sending a frame, and take its reply, within this time once it has begun.
constexpr auto exchangeDeadline = std::chrono::seconds(5);
// Connections of users other than root: per user, and of all of them together.
constexpr std::size_t maxClientsPerUser = 64;
constexpr std::size_t maxUnprivilegedClients = 512;
// Other users send call frames; an admin request of theirs is answered without being read, so it
// needs no more room than this.
constexpr std::size_t maxUnprivilegedFrame = 1024;
// How long accepting pauses when the process has no descriptor left for a new connection.
constexpr auto acceptPause = std::chrono::milliseconds(100);

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

struct Client {
  FileDescriptor fd;
  uid_t uid;
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;
  // Set while a frame is half received or a reply half sent; moved on by each frame and each send.
  std::optional<Clock::time_point> deadline;
};

std::vector<std::uint8_t> answer(ZQVirtualSMC& controller, const std::vector<std::uint8_t>& payload, uid_t uid) {
  if (payload.size() == 1 + blockSize && payload[0] == callFrame) {
    ZQAppleSMCBlock block;
    std::memcpy(block.data(), payload.data() + 1, block.size());
    const ZQAppleSMCReply reply = controller.handle(block, uid);
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t field : {static_cast<std::uint32_t>(reply.kernelResult), reply.outputSize})
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(field >> shift));
    bytes.insert(bytes.end(), reply.block.begin(), reply.block.end());
    return bytes;
  }
  if (!payload.empty() && payload[0] == adminFrame) {
    ZQJson reply;
    if (uid != 0) {
      // Refused on the caller alone: nothing another user sends reaches the parser.
      reply = controller.admin(ZQJson(), uid);
    } else {
      try {
        reply = controller.admin(ZQJSON::parse(std::string(payload.begin() + 1, payload.end())), uid);
      } catch (const std::exception& error) {
        reply = ZQJson{{"error", std::string("malformed request: ") + error.what()}};
      }
    }
    const std::string text = ZQJSON::dump(reply);
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  throw std::runtime_error("unknown frame");
}

}  // namespace

ZQVirtualSMCServer::ZQVirtualSMCServer(std::shared_ptr<ZQVirtualSMC> controller, std::filesystem::path socket)
    : controller_(std::move(controller)), socket_(std::move(socket)) {
  // Whatever the umask: nobody but root may place a socket of their own where clients look for ours.
  if (!ZQCreateFolders(socket_.parent_path(), 0755))
    throw std::system_error(errno, std::generic_category(), "cannot create " + socket_.parent_path().string());
  if (std::filesystem::exists(std::filesystem::symlink_status(socket_))) {
    if (connectUnixSocket(socket_.string(), 1)) throw std::runtime_error(socket_.string() + " is already served");
    std::filesystem::remove(socket_);  // left by a server that died
  }
  // Bound under a private name and renamed once listening, so a client that sees the socket can connect.
  const std::filesystem::path staging = socket_.string() + "." + std::to_string(::getpid());
  std::filesystem::remove(staging);
  auto listening = ZQListenUnixSocket(staging, {.mode = 0666, .backlog = 64, .nonBlocking = true});
  if (!listening) {
    switch (listening.error().kind) {
      case ZQSocketError::Kind::pathTooLong: fail("socket path");
      case ZQSocketError::Kind::create: fail("socket");
      case ZQSocketError::Kind::bind: fail("bind");
      default: fail("listen");
    }
  }
  if (::rename(staging.c_str(), socket_.c_str()) != 0) {
    const int error = errno;
    ::unlink(staging.c_str());
    errno = error;
    fail("listen");
  }
  listener_ = std::move(*listening);
}

ZQVirtualSMCServer::~ZQVirtualSMCServer() { ::unlink(socket_.c_str()); }

void ZQVirtualSMCServer::run(int stop) {
  std::list<Client> clients;
  std::vector<pollfd> fds;
  std::vector<Client*> polled;
  std::optional<Clock::time_point> acceptResumes;
  for (;;) {
    auto now = Clock::now();
    if (acceptResumes && now >= *acceptResumes) acceptResumes.reset();
    clients.remove_if([&](const Client& client) { return client.deadline && now >= *client.deadline; });

    std::optional<Clock::time_point> wake = acceptResumes;
    fds.assign({{stop, POLLIN, 0}, {acceptResumes ? -1 : listener_.get(), POLLIN, 0}});
    polled.clear();
    for (auto& client : clients) {
      fds.push_back({client.fd.get(), short(client.output.empty() ? POLLIN : POLLOUT), 0});
      polled.push_back(&client);
      if (client.deadline && (!wake || *client.deadline < *wake)) wake = client.deadline;
    }
    int timeout = -1;
    if (wake) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
      timeout = int(std::clamp<decltype(wait)>(wait, 0, 60000));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (fds[0].revents) return;
    now = Clock::now();
    if (fds[1].revents & POLLIN) {
      FileDescriptor fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      std::optional<ZQSocketPeer> credentials;
      if (!fd) {
        // The pending connection stays queued: without a pause the listener would wake every poll.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) acceptResumes = now + acceptPause;
      } else if ((credentials = ZQSocketPeerCredentials(fd.get()))) {
        std::size_t sameUser = 0, unprivileged = 0;
        for (const auto& client : clients) {
          sameUser += client.uid == credentials->uid;
          unprivileged += client.uid != 0;
        }
        // Root is never turned away: what other users hold cannot lock out the helper or the admin.
        if (credentials->uid == 0 || (sameUser < maxClientsPerUser && unprivileged < maxUnprivilegedClients))
          clients.push_back(Client{std::move(fd), credentials->uid, {}, {}, {}});
      }
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      Client& client = *polled[i];
      const short events = fds[i + 2].revents;
      bool closing = events & (POLLERR | POLLNVAL);
      bool progressed = false;
      if (!closing && (events & POLLIN)) {
        std::uint8_t chunk[4096];
        const ssize_t n = ::recv(client.fd.get(), chunk, sizeof chunk, 0);
        if (n > 0) client.input.insert(client.input.end(), chunk, chunk + n);
        closing = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
        try {
          // Requests are answered in order; one client's requests never interleave with another's.
          const std::size_t limit = client.uid == 0 ? 1 + maxAdminRequestSize : maxUnprivilegedFrame;
          while (auto payload = takeFrame(client.input, limit)) {
            const auto reply = frame(answer(*controller_, *payload, client.uid));
            client.output.insert(client.output.end(), reply.begin(), reply.end());
            progressed = true;
          }
        } catch (const std::exception&) {
          closing = true;
        }
      } else if (!closing && (events & POLLHUP)) {
        closing = client.output.empty();
      }
      if (!closing && !client.output.empty()) {
        const ssize_t n = ::send(client.fd.get(), client.output.data(), client.output.size(), MSG_NOSIGNAL);
        if (n > 0) client.output.erase(client.output.begin(), client.output.begin() + n);
        progressed = progressed || n > 0;
        closing = n < 0 && errno != EAGAIN && errno != EINTR;
      }
      if (client.input.empty() && client.output.empty()) client.deadline.reset();
      else if (progressed || !client.deadline) client.deadline = now + exchangeDeadline;
      if (closing) clients.remove_if([&](const Client& c) { return &c == &client; });
    }
  }
}
