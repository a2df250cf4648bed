/*
 * Runs an NSXPCListener and NSXPCConnection clients in one process and checks how messages,
 * replies, refusals and hang-ups pass between them over a Unix socket. A call on EchoProxy becomes
 * an "echo:reply:" message, the interface unpacks it for the EchoServer that the Delegate exports,
 * and the reply or error ends up in an Outcomes that the test waits on. FakeSigning stands in for
 * the code checks on both sides. Where the client class would be too well behaved, tests write
 * frames by hand through rawConnect, greet and readFrame. A listener has to be active before a
 * client's message can be served.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "NSXPCConnection.h"
#include "NSXPCListener.h"
#include "XPCChannel.h"
#include "ZQHostileInput.h"
#include "ZQJSONCoding.h"
#include "ZQTestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A small protocol to carry over the wire: one data argument, one optional string in the reply.
class EchoProtocol {
 public:
  using Reply = std::function<void(std::optional<std::string>)>;
  virtual ~EchoProtocol() = default;
  virtual void echo(XPCData data, Reply reply) = 0;
};

// The client's half of the protocol: it packs the call into a named message whose selector must
// match the one registered in echoInterface().
class EchoProxy final : public EchoProtocol {
 public:
  explicit EchoProxy(std::shared_ptr<NSXPCRemoteSender> sender) : sender_(std::move(sender)) {}
  void echo(XPCData data, Reply reply) override {
    // The callback holds its own reference to the sender, so a reply can still be handled after
    // the proxy is gone. Many tests rely on this by calling echo() on a temporary proxy.
    sender_->send("echo:reply:", {std::move(data)}, [sender = sender_, reply](const XPCArguments& arguments) {
      std::optional<std::string> text;
      // The count is tested before the first argument is touched. A reply of the wrong shape goes
      // to the error path, so the caller hears of it once, as an error and not as an empty text.
      if (arguments.size() != 1 || !XPCOptionalString(arguments[0], text)) return sender->fail(NSXPCConnectionError::replyInvalid);
      reply(text);
    });
  }

 private:
  std::shared_ptr<NSXPCRemoteSender> sender_;
};

// Both ends use this one description: the listener's side needs the method entry to turn arguments
// into a call, the client's side needs the proxy entry to make an EchoProxy.
std::shared_ptr<const NSXPCInterface> echoInterface() {
  auto interface = NSXPCInterface::withProtocol<EchoProtocol>("EchoProtocol");
  interface
      .method<EchoProtocol>("echo:reply:",
                            [](EchoProtocol& object, const XPCArguments& arguments, const NSXPCReply& reply) {
                              // Yields null for a wrong number of arguments as well as for a first
                              // argument of another type, so a single test covers both. Returning
                              // false then reports a message that does not fit, and the object is
                              // not called.
                              const auto* data = arguments.size() == 1 ? std::get_if<XPCData>(&arguments[0]) : nullptr;
                              if (!data) return false;
                              object.echo(*data, [reply](std::optional<std::string> text) { reply({XPCOptionalString(text)}); });
                              return true;
                            })
      .proxy<EchoProtocol>([](std::shared_ptr<NSXPCRemoteSender> sender) { return std::make_shared<EchoProxy>(std::move(sender)); });
  return std::make_shared<const NSXPCInterface>(std::move(interface));
}

// Replies with the data as text: "" for "", none for "nil", nothing at all for "silent", twice for
// "twice". Records the order and whether two messages were ever handled at once.
class EchoServer final : public EchoProtocol {
 public:
  void echo(XPCData data, Reply reply) override {
    // exchange() returns the previous value, so true here means another call was still between
    // this line and the one that clears busy_.
    const bool overlapped = busy_.exchange(true);
    std::string text(data.begin(), data.end());
    {
      std::lock_guard lock(mutex_);
      if (overlapped) overlap_ = true;
      // Only the first 16 characters are kept: the 16385-byte message is recorded as 16 times "x",
      // while short ones such as "m19" stay whole.
      order_.push_back(text.substr(0, 16));
    }
    // Staying busy for a moment gives a second message, if it were delivered in parallel, time to
    // run into the flag.
    std::this_thread::sleep_for(1ms);
    busy_ = false;
    if (text == "silent") return;
    // Replies come from another thread, as a queue would send them.
    std::thread([reply, text] {
      if (text == "nil") return reply(std::nullopt);
      // Texts over 64 bytes are answered by their length, so 16385 bytes come back as "16385",
      // which shows that the whole message arrived.
      reply(text.size() > 64 ? std::to_string(text.size()) : text);
      if (text == "twice") reply("second");
    }).detach();
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }
  bool overlapped() {
    std::lock_guard lock(mutex_);
    return overlap_;
  }

 private:
  std::atomic<bool> busy_{false};
  std::mutex mutex_;
  std::vector<std::string> order_;
  bool overlap_ = false;
};

// Signing with answers the test chooses. The checks are const in the interface, so the counters
// and the lock they change are mutable.
class FakeSigning final : public NSXPCCodeSigning {
 public:
  std::atomic<bool> clientPasses{true};
  std::function<void()> beforeCheck;  // set only while no listener runs
  std::optional<std::string> hash = std::string("ab12");
  // The start time is made up from the pid, for example 5321 for pid 4321. processSatisfies()
  // expects the same sum, so a check passes only if the start time handed to it belongs to that
  // pid.
  std::optional<std::uint64_t> processStartTime(pid_t pid) const override { return std::uint64_t(pid) + 1000; }
  bool processSatisfies(pid_t pid, std::uint64_t start, const std::string& requirement) const override {
    ++checks;
    if (beforeCheck) beforeCheck();
    // Our own process skips the wait, which lets the test's connection be served while those of
    // another user are stuck.
    if (holdOthers && pid != ::getpid()) {
      std::unique_lock lock(mutex);
      // held counts the checks waiting now, mostHeld the highest count reached, so a brief excess
      // is still seen after it has passed.
      mostHeld = std::max(mostHeld, ++held);
      changed.notify_all();
      changed.wait(lock, [&] { return !holdOthers; });
      --held;
      return false;
    }
    return clientPasses && start == std::uint64_t(pid) + 1000 && requirement == "client";
  }
  // While set, checks of other processes wait (and then fail); `held` counts them.
  void hold(bool on) {
    // The flag changes under the mutex the waiting checks use, so a check cannot miss the wake-up
    // between testing the flag and going to sleep.
    std::lock_guard lock(mutex);
    holdOthers = on;
    changed.notify_all();
  }
  mutable std::atomic<int> checks{0};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  mutable int held = 0, mostHeld = 0;
  bool holdOthers = false;
  std::optional<std::string> ownCodeDirectoryHash() const override { return hash; }
  // Compares plain text: the hash ab12 satisfies exactly the requirement cdhash H"ab12", the
  // default in connect().
  bool codeDirectoryHashSatisfies(const std::string& cdhash, const std::string& requirement) const override {
    return requirement == "cdhash H\"" + cdhash + "\"";
  }
};

class Delegate final : public NSXPCListenerDelegate {
 public:
  bool accept = true;
  std::shared_ptr<EchoServer> server = std::make_shared<EchoServer>();
  std::atomic<int> offered{0}, invalidations{0};
  std::atomic<uid_t> uid{9999};
  std::atomic<pid_t> pid{0};
  std::atomic<std::thread::id> invalidationThread;

  // The connection is set up and resumed before the verdict is returned, so a refusal comes after
  // the object was already exported. The refusal test depends on this to show that even then no
  // message gets through.
  bool shouldAcceptNewConnection(NSXPCListener&, const std::shared_ptr<NSXPCConnection>& connection) override {
    ++offered;
    uid = connection->effectiveUserIdentifier();
    pid = connection->processIdentifier();
    connection->setExportedInterface(echoInterface());
    connection->setExportedObject<EchoProtocol>(server);
    // The handler keeps a plain pointer to the delegate, which therefore has to outlive the
    // connections it was offered.
    connection->setInvalidationHandler([this] {
      // Stored before the count goes up, so a test that has seen the count can read the thread id.
      invalidationThread = std::this_thread::get_id();
      ++invalidations;
    });
    connection->resume();
    return accept;
  }
};

// Collects the outcomes of calls made through a client connection.
struct Outcomes {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<std::string>> replies;
  std::vector<NSXPCConnectionError> errors;
  // Replies may arrive in another order than the calls, since the server answers each from its own
  // thread. Calls given a number can be looked up here; the default of -1 leaves them out.
  std::map<int, std::optional<std::string>> byCall;

  EchoProtocol::Reply reply(int call = -1) {
    return [this, call](std::optional<std::string> text) {
      std::lock_guard lock(mutex);
      replies.push_back(text);
      if (call >= 0) byCall[call] = text;
      changed.notify_all();
    };
  }
  std::function<void(NSXPCConnectionError)> error() {
    return [this](NSXPCConnectionError error) {
      std::lock_guard lock(mutex);
      errors.push_back(error);
      changed.notify_all();
    };
  }
  // Counts replies and errors together, so a call that fails ends the wait as well. False means
  // ten seconds passed without enough outcomes.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return replies.size() + errors.size() >= count; });
  }
  std::size_t total() {
    std::lock_guard lock(mutex);
    return replies.size() + errors.size();
  }
};

XPCData bytes(const std::string& text) { return XPCData(text.begin(), text.end()); }

// A connection of our own that does not check the server, once the listener has offered it.
int rawConnect(const std::shared_ptr<Delegate>& delegate) {
  // The count is taken before connecting; taken afterwards, it could already include this
  // connection and the wait would run its full ten seconds.
  const int before = delegate->offered;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto path = NSXPCConnection::servicePath("test.echo");
  std::strcpy(address.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  // After the last round the descriptor is returned even if no offer was seen, so a caller that
  // depends on the offer has to compare the count itself. A failed connect gives -1.
  for (int i = 0; i < 1000 && delegate->offered == before; ++i) std::this_thread::sleep_for(10ms);
  return fd;
}

// The payload of the next frame; none when the connection ends first.
std::optional<std::string> readFrame(int fd) {
  // Without a limit a silent peer would block the test for good. With it, recv() fails after ten
  // seconds and the frame counts as absent. The limit stays on the descriptor for later reads too.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const auto exactly = [&](std::size_t count) -> std::optional<std::string> {
    std::string bytes(count, '\0');
    for (std::size_t got = 0; got < count;) {
      // A stream socket may return fewer bytes than asked for, so reading goes on until the count
      // is reached.
      const ssize_t n = ::recv(fd, bytes.data() + got, count - got, 0);
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    return bytes;
  };
  const auto header = exactly(4);
  if (!header) return std::nullopt;
  const auto* h = reinterpret_cast<const unsigned char*>(header->data());
  // The length is four bytes, highest first: 00 00 01 02 means 258 bytes of payload. A length of
  // zero gives an empty text, which is different from none.
  return exactly(std::size_t(h[0]) << 24 | std::size_t(h[1]) << 16 | std::size_t(h[2]) << 8 | h[3]);
}

// Reads the server's announcement and answers it, as a genuine client does before its first request.
bool greet(int fd) {
  const auto announcement = readFrame(fd);
  if (!announcement) return false;
  const ZQJson hello = ZQJSON::parse(*announcement)["hello"];
  const std::string answer = XPCFrame(ZQJSON::dump({{"hello", {{"nonce", hello["nonce"]}}}}));
  return ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
}

// Polls for about ten seconds and then tests once more, so that a condition met during the last
// sleep still counts.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

class XPC : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() replaces the six X in place, so the pattern has to be a writable array. Each test
    // gets a root of its own, and the variable must be set before a service path is asked for.
    char pattern[] = "/tmp/zq-xpc-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("ZQ_PLATFORM_ROOT", root_.c_str(), 1);
    signing_ = std::make_shared<FakeSigning>();
    delegate_ = std::make_shared<Delegate>();
  }
  void TearDown() override {
    // The listener goes first, while its folder still exists.
    listener_.reset();
    fs::remove_all(root_);
  }

  // Requirement and delegate are set before activation, so the first client already meets them.
  // The default is the one text FakeSigning accepts; none leaves the requirement unset.
  void listen(std::optional<std::string> requirement = "client") {
    listener_ = NSXPCListener::makeWithMachServiceName("test.echo", signing_);
    if (requirement) listener_->setConnectionCodeSigningRequirement(*requirement);
    listener_->setDelegate(delegate_);
    ASSERT_TRUE(listener_->activate());
  }

  // Returns without waiting for the service. If there is none, or it is refused, that shows only
  // in the error handler of a later call.
  std::shared_ptr<NSXPCConnection> connect(std::optional<std::string> requirement = "cdhash H\"ab12\"") {
    auto connection = NSXPCConnection::makeWithMachServiceName("test.echo", NSXPCConnection::privileged, signing_);
    if (requirement) connection->setCodeSigningRequirement(*requirement);
    connection->setRemoteObjectInterface(echoInterface());
    connection->resume();
    return connection;
  }

  fs::path root_;
  std::shared_ptr<FakeSigning> signing_;
  std::shared_ptr<Delegate> delegate_;
  // Declared last and so destroyed first, before the delegate and the signing it was given.
  std::shared_ptr<NSXPCListener> listener_;
};

}  // namespace

TEST_F(XPC, MessagesTravelInOrderOneAtATimeAndRepliesKeepNilApartFromEmpty) {
  listen();
  auto connection = connect();
  Outcomes outcomes;
  auto proxy = connection->remoteObjectProxyWithErrorHandler<EchoProtocol>(outcomes.error());
  ASSERT_TRUE(proxy);
  proxy->echo(bytes("nil"), outcomes.reply(0));
  proxy->echo(bytes(""), outcomes.reply(1));
  proxy->echo(bytes(std::string(16385, 'x')), outcomes.reply(2));
  // Calls 0 to 2 are the special ones above, so m0 is call 3 and m19 is call 22, 23 in all. The
  // same offset of 3 is used for the server's list below.
  for (int i = 0; i < 20; ++i) proxy->echo(bytes("m" + std::to_string(i)), outcomes.reply(3 + i));
  ASSERT_TRUE(outcomes.waitFor(23));

  std::lock_guard lock(outcomes.mutex);
  EXPECT_TRUE(outcomes.errors.empty());
  EXPECT_EQ(outcomes.byCall[0], std::nullopt);
  EXPECT_EQ(outcomes.byCall[1], std::optional<std::string>(""));
  EXPECT_EQ(outcomes.byCall[2], std::optional<std::string>("16385"));
  const auto order = delegate_->server->order();
  ASSERT_EQ(order.size(), 23u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[3 + i], "m" + std::to_string(i));
  EXPECT_FALSE(delegate_->server->overlapped());
  // Client and server share this process, so the listener should see our own ids. The delegate
  // starts with other values, 9999 and 0, to show that they were really filled in.
  EXPECT_EQ(delegate_->uid, ::geteuid());
  EXPECT_EQ(delegate_->pid, ::getpid());
  // Seen from the client, the privileged service counts as root, whichever user runs the test.
  EXPECT_EQ(connection->effectiveUserIdentifier(), 0u);
}

TEST_F(XPC, AReplyIsSentAtMostOnceAndAnUnansweredMessageEndsInItsErrorOnInvalidate) {
  listen();
  auto connection = connect();
  Outcomes outcomes;
  auto proxy = connection->remoteObjectProxyWithErrorHandler<EchoProtocol>(outcomes.error());
  proxy->echo(bytes("twice"), outcomes.reply());
  proxy->echo(bytes("silent"), outcomes.reply());
  proxy->echo(bytes("after"), outcomes.reply());
  // Two of the three calls are answered: "twice" and "after". The pause that follows gives a
  // wrongly sent second reply time to show up as a third outcome.
  ASSERT_TRUE(outcomes.waitFor(2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(outcomes.total(), 2u);  // "second" was dropped, "silent" got nothing yet

  connection->invalidate();
  // The third outcome is the error for "silent", which invalidate() ends. The late call below adds
  // the fourth.
  ASSERT_TRUE(outcomes.waitFor(3));
  // Later calls fail too, asynchronously, never inside the call.
  std::atomic<bool> failedOnCallersThread{false};
  const auto caller = std::this_thread::get_id();
  auto late = connection->remoteObjectProxyWithErrorHandler<EchoProtocol>([&, record = outcomes.error()](NSXPCConnectionError error) {
    // Written before record() wakes the test, so the flag is final once waitFor() returns.
    failedOnCallersThread = std::this_thread::get_id() == caller;
    record(error);
  });
  late->echo(bytes("late"), outcomes.reply());
  ASSERT_TRUE(outcomes.waitFor(4));
  EXPECT_FALSE(failedOnCallersThread);
  std::this_thread::sleep_for(20ms);
  std::lock_guard lock(outcomes.mutex);
  // The two replies come from separate threads in either order; sorting makes the comparison
  // steady.
  std::sort(outcomes.replies.begin(), outcomes.replies.end());
  EXPECT_EQ(outcomes.replies, (std::vector<std::optional<std::string>>{"after", "twice"}));
  EXPECT_EQ(outcomes.errors, (std::vector<NSXPCConnectionError>{NSXPCConnectionError::invalid, NSXPCConnectionError::invalid}));
  EXPECT_TRUE(eventually([&] { return delegate_->invalidations == 1; }));
}

TEST_F(XPC, ClientInvalidationReachesTheServerAtOnceOnTheStandInsThread) {
  listen();
  auto connection = connect();
  Outcomes outcomes;
  connection->remoteObjectProxyWithErrorHandler<EchoProtocol>(outcomes.error())->echo(bytes("one"), outcomes.reply());
  ASSERT_TRUE(outcomes.waitFor(1));
  connection->invalidate();
  ASSERT_TRUE(eventually([&] { return delegate_->invalidations == 1; }));
  EXPECT_NE(delegate_->invalidationThread.load(), std::this_thread::get_id());
  // Leaves time for a second invalidation, which the next line would then count.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(delegate_->invalidations, 1);
}

TEST_F(XPC, ConnectionsThatEndLeaveNoDescriptorsBehind) {
  listen();
  // Listing the folder opens a descriptor of its own, but it does so in both counts and cancels
  // out. The first count is taken after listen(), so the listener's own descriptors are included.
  const auto openDescriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  const auto before = openDescriptors();
  for (int i = 1; i <= 5; ++i) {
    auto connection = connect();
    Outcomes outcomes;
    connection->remoteObjectProxyWithErrorHandler<EchoProtocol>(outcomes.error())->echo(bytes("one"), outcomes.reply());
    ASSERT_TRUE(outcomes.waitFor(1));
    connection->invalidate();
    ASSERT_TRUE(eventually([&] { return delegate_->invalidations == i; }));
  }
  // The listening side drops each connection on that connection's own thread.
  EXPECT_TRUE(eventually([&] { return openDescriptors() <= before; })) << openDescriptors() - before << " left open";
}

TEST_F(XPC, ClientsTheListenerOrItsDelegateRefuseNeverReachTheObject) {
  struct Case {
    bool userAdmitted;
    bool codePasses;
    bool delegateAccepts;
    int offered;
  };
  // Each case fails exactly one gate: the code check, the delegate, the user filter. Only the
  // delegate's refusal leaves an offer behind, since the other two come before it.
  for (const Case c : {Case{true, false, true, 0}, Case{true, true, false, 1}, Case{false, true, true, 0}}) {
    signing_->clientPasses = c.codePasses;
    signing_->checks = 0;
    // A fresh delegate starts its counters at zero, so the numbers below belong to this case
    // alone.
    delegate_ = std::make_shared<Delegate>();
    delegate_->accept = c.delegateAccepts;
    listen();
    listener_->setUserFilter([&](uid_t uid) { return uid == ::geteuid() && c.userAdmitted; });
    auto connection = connect();
    Outcomes outcomes;
    connection->remoteObjectProxyWithErrorHandler<EchoProtocol>(outcomes.error())->echo(bytes("x"), outcomes.reply());
    ASSERT_TRUE(outcomes.waitFor(1));
    std::lock_guard lock(outcomes.mutex);
    EXPECT_EQ(outcomes.errors.size(), 1u);
    EXPECT_EQ(delegate_->offered, c.offered);
    EXPECT_TRUE(delegate_->server->order().empty());
    EXPECT_EQ(delegate_->invalidations, 0);
    if (!c.userAdmitted) {
      EXPECT_EQ(signing_->checks, 0) << "a user the filter refuses costs no check of its code";
    }
    listener_.reset();
  }
}

TEST_F(XPC, TheClientRefusesAServerThatIsNotTheRequiredBuild) {
  listen();
  struct Case {
    std::optional<std::string> announced;
    std::string requirement;
    bool passes;
  };
  const Case cases[] = {
      {"ab12", "cdhash H\"ab12\"", true},
      {"ab12", "cdhash H\"ab13\"", false},
      {std::nullopt, "cdhash H\"ab12\"", false},
  };
  for (const auto& c : cases) {
    signing_->hash = c.announced;
    // The listener is made anew after the hash changes, so that what it announces matches the
    // case.
    listener_.reset();
    listen();
    auto connection = connect(c.requirement);
    Outcomes outcomes;
    connection->remoteObjectProxyWithErrorHandler<EchoProtocol>(outcomes.error())->echo(bytes("x"), outcomes.reply());
    ASSERT_TRUE(outcomes.waitFor(1));
    std::lock_guard lock(outcomes.mutex);
    if (c.passes) {
      EXPECT_EQ(outcomes.replies.size(), 1u);
    } else {
      EXPECT_EQ(outcomes.errors, std::vector<NSXPCConnectionError>{NSXPCConnectionError::codeSigningRequirementFailure});
    }
  }

  // A service folder others could write to proves nothing about who listens there.
  signing_->hash = "ab12";
  listener_.reset();
  listen();
  const auto folder = root_ / "run/zq/xpc";
  // Opened up only after the listener is active. The hash still matches, so the failure can come
  // only from the folder's permissions.
  fs::permissions(folder, fs::perms::all);
  auto connection = connect();
  Outcomes outcomes;
  connection->remoteObjectProxyWithErrorHandler<EchoProtocol>(outcomes.error())->echo(bytes("x"), outcomes.reply());
  ASSERT_TRUE(outcomes.waitFor(1));
  std::lock_guard lock(outcomes.mutex);
  EXPECT_EQ(outcomes.errors, std::vector<NSXPCConnectionError>{NSXPCConnectionError::codeSigningRequirementFailure});
}

TEST_F(XPC, AMissingServiceFailsEveryOutstandingMessageOnce) {
  auto connection = connect();
  Outcomes outcomes;
  auto proxy = connection->remoteObjectProxyWithErrorHandler<EchoProtocol>(outcomes.error());
  // Nothing listens, so three calls must give three errors. The short pause after the wait would
  // reveal a call that fails twice.
  for (int i = 0; i < 3; ++i) proxy->echo(bytes("x"), outcomes.reply());
  ASSERT_TRUE(outcomes.waitFor(3));
  std::this_thread::sleep_for(20ms);
  std::lock_guard lock(outcomes.mutex);
  EXPECT_EQ(outcomes.errors, std::vector<NSXPCConnectionError>(3, NSXPCConnectionError::invalid));
}

TEST_F(XPC, MalformedOrOversizedFramesEndTheConnection) {
  listen(std::nullopt);
  std::vector<std::string> payloads = {
      std::string("{not json"),
      std::string(R"({"id":1,"selector":"echo:reply:","arguments":[{"data":"!!"}]})"),
      std::string(),  // a length over the limit, without the bytes
  };
  // Nested far past the bound, yet small enough to be written whole into the socket.
  payloads.push_back(ZQTest::nestedJSONArrays(20000));
  payloads.push_back(ZQTest::nestedJSONObjects(5000));
  // Here the outer request is well formed and only its argument is nested too deeply.
  payloads.push_back(R"({"id":1,"selector":"echo:reply:","arguments":[)" + ZQTest::nestedJSONArrays(20000) + "]}");
  for (const auto& payload : payloads) {
    // The delegate serves the whole loop, so its counts keep growing and are compared with their
    // values before this payload.
    const int before = delegate_->invalidations, offered = delegate_->offered;
    const int fd = rawConnect(delegate_);
    ASSERT_GE(fd, 0);
    ASSERT_GT(delegate_->offered, offered);
    ASSERT_TRUE(greet(fd));
    // The bare header reads as 0x00100001, or 1048577 bytes. The connection must end on the length
    // alone, as the payload never follows.
    std::string frame = payload.empty() ? std::string("\x00\x10\x00\x01", 4) : XPCFrame(payload);
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    EXPECT_TRUE(eventually([&] { return delegate_->invalidations == before + 1; }));
    char buffer[256];
    ssize_t n;
    // Skips whatever was still sent. Zero at the end means an orderly close; a timeout or a reset
    // would give -1.
    do n = ::recv(fd, buffer, sizeof buffer, 0);  // the end
    while (n > 0);
    EXPECT_EQ(n, 0);
    ::close(fd);
  }
  EXPECT_TRUE(delegate_->server->order().empty());
}

TEST_F(XPC, OnlyTheProcessThatConnectedMaySpeakOnItsConnection) {
  listen();
  const std::string frame = XPCFrame(R"({"id":1,"selector":"echo:reply:","arguments":[{"data":"eA=="}]})");
  struct Case {
    const char* what;
    std::size_t byUs;  // the rest comes from a child sharing the socket
    bool served;
  };
  // The cut at 4 falls right after the length header, and the last case leaves a single byte to
  // the child. One foreign byte is enough to lose the whole request.
  for (const Case c : {Case{"all of it by us", frame.size(), true}, Case{"all of it by a child", 0, false},
                       Case{"the header by us, the rest by a child", 4, false},
                       Case{"all but the last byte by us", frame.size() - 1, false}}) {
    const int fd = rawConnect(delegate_);
    ASSERT_GE(fd, 0);
    // The greeting is ours in each case, so a refusal can only be due to who wrote the request.
    ASSERT_TRUE(greet(fd));
    ASSERT_EQ(::send(fd, frame.data(), c.byUs, MSG_NOSIGNAL), static_cast<ssize_t>(c.byUs));
    if (c.byUs < frame.size()) {
      ASSERT_TRUE(ZQTest::sendFromChild(fd, frame.substr(c.byUs)));
    }
    const auto reply = readFrame(fd);
    EXPECT_EQ(reply.has_value(), c.served) << c.what;
    ::close(fd);
  }
  EXPECT_EQ(delegate_->server->order(), std::vector<std::string>{"x"}) << "only the connecting process was heard";
}

TEST_F(XPC, NothingAClientSendsBeforeAnsweringTheAnnouncementIsServed) {
  // What a process wrote before its check may come from code it has since replaced by the code that
  // passes: the announcement comes only after the check, and the first frame must echo its nonce.
  listen();
  const std::string request = XPCFrame(R"({"id":1,"selector":"echo:reply:","arguments":[{"data":"eA=="}]})");
  const auto answer = [](const std::string& nonce) { return XPCFrame(ZQJSON::dump({{"hello", {{"nonce", nonce}}}})); };
  struct Case {
    const char* what;
    bool before;          // `bytes` go out right after connecting, without waiting for the announcement
    std::function<std::string(const std::string& nonce)> bytes;
    bool served;
  };
  const Case cases[] = {
      {"a request written before the check", true, [&](const std::string&) { return request; }, false},
      {"a request instead of the answer", false, [&](const std::string&) { return request; }, false},
      {"an answer with another nonce", false, [&](const std::string& nonce) { return answer(nonce + "0") + request; }, false},
      {"an answer without a nonce", false, [&](const std::string&) { return XPCFrame(R"({"hello":{}})") + request; }, false},
      {"the answer, then the request", false, [&](const std::string& nonce) { return answer(nonce) + request; }, true},
  };
  for (const auto& c : cases) {
    // The check waits until what the client writes first is there.
    std::promise<void> written;
    std::shared_future<void> done = written.get_future().share();
    listener_.reset();
    // Holds the code check until the early bytes are in the socket, so the case does not depend on
    // timing. A shared_future is used because std::function needs something it can copy.
    signing_->beforeCheck = c.before ? std::function<void()>([done] { done.wait(); }) : nullptr;
    listen();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, NSXPCConnection::servicePath("test.echo").c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string bytes;
    if (c.before) {
      bytes = c.bytes("");
      ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Lets the check go on. It must come before the read below, which waits for an announcement
    // sent only after the check.
    written.set_value();
    std::optional<std::string> reply;
    if (const auto announcement = readFrame(fd)) {
      EXPECT_FALSE(c.before) << c.what << ": announced to a client that spoke first";
      const std::string nonce = ZQJSON::parse(*announcement)["hello"].value("nonce", "");
      if (!c.before) {
        // Answer and request go out in one write, so the server also has to take two frames apart
        // that arrive together.
        bytes = c.bytes(nonce);
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
      }
      reply = readFrame(fd);
    }
    EXPECT_EQ(reply.has_value(), c.served) << c.what;
    ::close(fd);
  }
  // The hook may change only while no listener runs, so the listener is dropped first.
  listener_.reset();
  signing_->beforeCheck = nullptr;
  EXPECT_EQ(delegate_->server->order(), std::vector<std::string>{"x"}) << "only the greeted request was served";
}

TEST_F(XPC, OneUserCannotTakeEveryConnectionFromTheOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // mkdtemp() makes the folder for its owner alone; the other user needs to pass through it to
  // reach the socket.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  signing_->hold(true);
  listen();
  // Another user floods the listener with connections whose checks never end.
  constexpr std::size_t flood = 3 * NSXPCListener::maximumConnectionsPerUser;
  const auto path = NSXPCConnection::servicePath("test.echo");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // The child sends its count through report. done carries no data: closing its writing end is the
  // signal to leave.
  int report[2], done[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  std::vector<pollfd> connections;
  connections.reserve(flood);  // the child must not allocate: other threads may hold the allocator's locks
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(done[1]);
    // The group goes first, because after giving up root the process may no longer change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    for (std::size_t i = 0; i < flood; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
      connections.push_back({fd, POLLRDHUP, 0});
    }
    // Report how many the listener turned away (given ten seconds), then hold the rest until told. A
    // connection seen closed leaves the poll set (a negative descriptor is skipped): a hang-up stays
    // reported, so keeping it would end every later poll at once and spend the rounds in no time.
    std::uint32_t closed = 0;
    // With a flood of three times the limit, two thirds must be turned away. Up to 1000 rounds of
    // 10 ms make the ten seconds.
    for (int round = 0; round < 1000 && closed < flood - NSXPCListener::maximumConnectionsPerUser; ++round) {
      ::poll(connections.data(), connections.size(), 10);
      for (auto& entry : connections) {
        if (entry.fd < 0 || !(entry.revents & (POLLRDHUP | POLLHUP))) continue;
        ++closed;
        // The complement of a valid descriptor is negative, for example -8 for 7, so poll() passes
        // over it and it is not counted twice.
        entry.fd = ~entry.fd;
      }
    }
    [[maybe_unused]] auto ignored = ::write(report[1], &closed, sizeof closed);
    char byte;
    // Blocks until the parent closes its end. Until then the connections stay open and keep their
    // places with the listener.
    ignored = ::read(done[0], &byte, 1);
    ::_exit(0);
  }
  ::close(done[0]);
  std::uint32_t closed = 0;
  ASSERT_EQ(::read(report[0], &closed, sizeof closed), ssize_t(sizeof closed));
  EXPECT_EQ(closed, flood - NSXPCListener::maximumConnectionsPerUser);
  const auto held = [&] {
    std::lock_guard lock(signing_->mutex);
    return signing_->held;
  };
  EXPECT_TRUE(eventually([&] { return held() == int(NSXPCListener::maximumConnectionsPerUser); })) << held();
  {
    std::lock_guard lock(signing_->mutex);
    // The current count could hide a short excess; the highest one shows that the limit held
    // throughout.
    EXPECT_EQ(signing_->mostHeld, int(NSXPCListener::maximumConnectionsPerUser));
  }

  // Meanwhile our own connection is served.
  auto connection = connect();
  Outcomes outcomes;
  connection->remoteObjectProxyWithErrorHandler<EchoProtocol>(outcomes.error())->echo(bytes("mine"), outcomes.reply());
  ASSERT_TRUE(outcomes.waitFor(1));
  {
    std::lock_guard lock(outcomes.mutex);
    EXPECT_EQ(outcomes.replies, std::vector<std::optional<std::string>>{"mine"});
  }
  // The held checks wait without a time limit, so they are released before TearDown drops the
  // listener.
  signing_->hold(false);
  ::close(done[1]);
  ::close(report[1]);
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
}

TEST_F(XPC, AConnectionThatGetsNoThreadIsRefusedAndTheListenerCarriesOn) {
  listen();
  std::atomic<int> refusals{1};
  listener_->setConnectionThreadStarter([&](std::function<void()> body) {
    // The old value is tested: the first start sees 1 and throws, the second sees 0 and gets its
    // thread. Hence the first client fails and the second is served.
    if (refusals-- > 0) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    return std::thread(std::move(body));
  });
  for (const bool served : {false, true}) {
    auto connection = connect();
    Outcomes outcomes;
    connection->remoteObjectProxyWithErrorHandler<EchoProtocol>(outcomes.error())->echo(bytes("x"), outcomes.reply());
    ASSERT_TRUE(outcomes.waitFor(1));
    std::lock_guard lock(outcomes.mutex);
    EXPECT_EQ(outcomes.replies.size(), served ? 1u : 0u);
  }
  EXPECT_EQ(delegate_->offered, 1) << "the refused connection never reached the delegate";
}
