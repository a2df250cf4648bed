/*
 * Tests request and reply messaging over a Unix socket, with client and server in one process. The
 * fixture supplies a fake signing check, a journal of what the server reports, and a server that
 * echoes unless a test sets a handler. An exchange runs in a fixed order: the server checks the
 * peer, greets it, gets the greeting echoed, and then takes requests. Tests that must control
 * single frames speak the wire format directly in place of the client or server. The journal is
 * filled from the server's callbacks, so it is read under its lock.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "ToolKitTestSupport.h"
#include "ZQLocalIPC.h"
#include "ZQLocalWire.h"

using namespace std::chrono_literals;
namespace Wire = ZQLocalWire;

namespace {

ZQBytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
std::string textOf(const ZQBytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Takes the future by value because get() uses it up. If the request succeeds, the code returned
// is one that no test here expects of a request, so the caller's comparison fails as well.
ZQLocalIPCError::Code errorOf(std::future<ZQBytes> reply) {
  try {
    reply.get();
  } catch (const ZQLocalIPCError& error) {
    return error.code();
  }
  ADD_FAILURE() << "the request succeeded";
  return ZQLocalIPCError::alreadyRunning;
}

// None means that the server started; an exception of another type passes through to the test.
std::optional<ZQLocalIPCError::Code> startFailure(ZQLocalIPCServer& server) {
  try {
    server.start();
  } catch (const ZQLocalIPCError& error) {
    return error.code();
  }
  return std::nullopt;
}

// Stands in for the signing layer: a peer satisfies exactly the requirement "good" (or a combined one
// that names it), unless a refusal was armed for the next checks.
struct FakeSigning {
  // Atomic because client and server run their checks on threads of their own while the test reads
  // and sets these.
  std::atomic<int> checks{0};
  std::atomic<int> refuseNext{0};
  ZQRunningCodeCheck check() {
    // The check keeps a pointer to this object, so clients and servers must be gone before it.
    // They are locals of the tests, while this lives in the fixture.
    return [this](const ZQPeerProcess& peer, std::string_view requirement) {
      // Counted before the decision, so refused checks count too.
      ++checks;
      // Child processes made by the tests fail here whatever the requirement says.
      if (peer.pid != ::getpid()) return false;
      // Armed with 1, this refuses one check and then lets the requirement decide again.
      if (refuseNext > 0) {
        --refuseNext;
        return false;
      }
      return requirement == "good" || requirement == "(good) or (host)";
    };
  }
};

// Records what the server reports, so tests can wait for it.
struct Journal {
  // Guards both containers. A test that reads them directly must hold it while a server may still
  // report.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<ZQUUID> requests;      // connection id of every request, in order
  std::map<ZQUUID, int> disconnects;  // how often each connection was reported

  void request(ZQUUID id) {
    std::lock_guard guard(lock);
    requests.push_back(id);
    changed.notify_all();
  }
  void disconnected(ZQUUID id) {
    std::lock_guard guard(lock);
    ++disconnects[id];
    changed.notify_all();
  }
  // The condition runs with the lock held, so it must not take the lock itself. False means that
  // the limit passed without it coming true.
  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, limit, condition);
  }
  // Does not lock: it is called from waitFor's conditions and under a test's own guard, and
  // locking this mutex twice in one thread would deadlock. Callers must hold it.
  int totalDisconnects() {
    int total = 0;
    for (const auto& [id, count] : disconnects) total += count;
    return total;
  }
};

class LocalIPC : public ::testing::Test {
 protected:
  // The first limit is for silence on the socket, the second for the handler's reply. A test
  // shortens the one it wants to see expire and leaves the other long.
  ZQLocalIPCOptions options(std::chrono::milliseconds socket = 5s, std::chrono::milliseconds reply = 5s) {
    return {{socket, reply}, signing.check()};
  }

  // A server whose handler answers "re:" + request at once, unless `handler` is set.
  std::unique_ptr<ZQLocalIPCServer> makeServer(ZQLocalIPCOptions serverOptions) {
    return std::make_unique<ZQLocalIPCServer>(
        url, "good",
        [this](ZQBytes request, ZQUUID id, ZQLocalIPCServer::Reply reply) {
          // Noted before the handler runs, so a request that is never answered appears in the
          // journal as well.
          journal.request(id);
          // The handler is looked up at each request, so a test can change it while the server
          // runs, though only while no request is in progress, as nothing guards it.
          if (handler) handler(std::move(request), std::move(reply));
          else reply(bytesOf("re:" + textOf(request)));
        },
        [this](ZQUUID id) { journal.disconnected(id); }, std::move(serverOptions));
  }

  // The server runs in this process: what it writes shows our pid.
  static ZQSocketPeer us() { return {::getpid(), ::geteuid()}; }

  // A bare connection that does not check the server: it reports whether the server admitted it by
  // answering one request.
  static bool rawExchange(int fd) {
    // A refusal shows up as an exception from one of these steps, whichever first meets the closed
    // or refusing connection.
    try {
      Wire::answerGreeting(fd, us());
      Wire::writeFrame(bytesOf("ping"), fd);
      return textOf(Wire::readFrame(fd)) == "re:ping";
    } catch (const ZQLocalIPCError&) {
      return false;
    }
  }

  // Declared before url, whose initialiser uses it.
  TemporaryFolder folder;
  std::filesystem::path url = folder / "ipc.socket";
  FakeSigning signing;
  Journal journal;
  std::function<void(ZQBytes, ZQLocalIPCServer::Reply)> handler;
};

}  // namespace

TEST(LocalIPCTimeouts, AreTwentySecondsOnTheSocketAndTwentyFiveForAReply) {
  const ZQLocalIPCTimeouts defaults;
  EXPECT_EQ(defaults.socket, std::chrono::seconds(20));
  EXPECT_EQ(defaults.reply, std::chrono::seconds(25));
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ZQLocalWire::applyConnectionOptions(pair[0], defaults.socket);
  // Read back from a real socket, since a limit that was set for one direction only would let the
  // other block for good.
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    timeval limit{};
    socklen_t size = sizeof limit;
    ASSERT_EQ(::getsockopt(pair[0], SOL_SOCKET, option, &limit, &size), 0);
    EXPECT_EQ(limit.tv_sec, 20);
    EXPECT_EQ(limit.tv_usec, 0);
  }
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST_F(LocalIPC, AClientExchangesRequestsOverOneConnectionOneAtATime) {
  // A bare server, so that the test sees exactly what the client writes and when.
  Wire::Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Binding and listening come before the client exists. The kernel completes its connection from
  // the backlog, so both requests can be queued before the test accepts.
  const sockaddr_un address = Wire::address(url.string());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 8), 0);

  ZQLocalIPCClient client(url, "good", options());
  auto first = client.request(bytesOf("one"));
  auto second = client.request(bytesOf("two"));
  Wire::Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  Wire::applyConnectionOptions(connection.get(), 5s);
  // The test plays the server's part: any non-empty text will do as a greeting, and the client has
  // to send it back unchanged.
  Wire::writeFrame(bytesOf("hello:1"), connection.get());
  EXPECT_EQ(textOf(Wire::readFrame(connection.get())), "hello:1") << "the greeting is answered first";
  EXPECT_EQ(textOf(Wire::readFrame(connection.get())), "one");
  pollfd pending{connection.get(), POLLIN, 0};
  // A result of 0 means that nothing became readable in 200 ms, so the client is holding "two"
  // back until "one" is answered.
  EXPECT_EQ(::poll(&pending, 1, 200), 0) << "the second request was written before the first reply";
  Wire::writeFrame(bytesOf("1"), connection.get());
  EXPECT_EQ(textOf(Wire::readFrame(connection.get())), "two");
  Wire::writeFrame(bytesOf("2"), connection.get());
  EXPECT_EQ(textOf(first.get()), "1");
  EXPECT_EQ(textOf(second.get()), "2");
  pollfd another{listener.get(), POLLIN, 0};
  // A waiting connection would make the listener readable, so no wait is needed here.
  EXPECT_EQ(::poll(&another, 1, 0), 0) << "a second connection was opened";
  // One connection and two requests give two checks: the connection is reused, but the answer of
  // the check is not.
  EXPECT_EQ(signing.checks, 2) << "the server is checked before every request";
}

TEST_F(LocalIPC, AFailedRequestClosesTheConnectionAndTheNextOneReconnectsAndChecksAgain) {
  // The short reply limit ends the wait for the handler that never answers, well before the
  // client's own limits of 5 s.
  auto server = makeServer(options(5s, 200ms));
  server->start();
  ZQLocalIPCClient client(url, "good", options());
  handler = [](ZQBytes, ZQLocalIPCServer::Reply) {};  // never answers
  EXPECT_EQ(errorOf(client.request(bytesOf("lost"))), ZQLocalIPCError::unavailable);
  handler = nullptr;
  // Taken after the failure, so the difference covers the second request alone.
  const int checksBefore = signing.checks;
  EXPECT_EQ(textOf(client.request(bytesOf("again")).get()), "re:again");
  EXPECT_GE(signing.checks - checksBefore, 2);  // the client's check and the server's
  std::lock_guard guard(journal.lock);
  ASSERT_EQ(journal.requests.size(), 2u);
  // Different connection ids prove that the failed connection was not used again, and the journal
  // shows that it was reported once.
  EXPECT_NE(journal.requests[0], journal.requests[1]);
  EXPECT_EQ(journal.disconnects[journal.requests[0]], 1);
}

TEST_F(LocalIPC, AConnectionTheServerClosedWhileIdleIsReplacedBeforeTheNextRequest) {
  auto server = makeServer(options(150ms, 5s));  // the server ends connections silent for 150 ms
  server->start();
  ZQLocalIPCClient client(url, "good", options());
  EXPECT_EQ(textOf(client.request(bytesOf("a")).get()), "re:a");
  // Waits until the server has reported the end, so that the next request surely meets a closed
  // connection and not one about to close.
  ASSERT_TRUE(journal.waitFor([&] { return journal.totalDisconnects() == 1; }));
  EXPECT_EQ(textOf(client.request(bytesOf("b")).get()), "re:b");
  std::lock_guard guard(journal.lock);
  EXPECT_NE(journal.requests[0], journal.requests[1]);
}

TEST_F(LocalIPC, AServerThatFailsTheCheckGetsNoRequest) {
  auto server = makeServer(options());
  server->start();
  // The fake check knows no such requirement, so the client rejects this server before it sends
  // the request.
  ZQLocalIPCClient client(url, "someone else", options());
  EXPECT_EQ(errorOf(client.request(bytesOf("x"))), ZQLocalIPCError::permission);
  // The file name alone has 120 characters, more than the 108 bytes Linux has for a socket
  // address, so no connection is possible.
  ZQLocalIPCClient tooLong(folder.path() / std::string(120, 'a'), "good", options());
  EXPECT_EQ(errorOf(tooLong.request(bytesOf("x"))), ZQLocalIPCError::unavailable);
  ZQLocalIPCClient client2(url, "good", options());
  // An empty request fails by itself: the same client serves "y" right after.
  EXPECT_EQ(errorOf(client2.request({})), ZQLocalIPCError::invalidMessage);
  EXPECT_EQ(textOf(client2.request(bytesOf("y")).get()), "re:y");
  std::lock_guard guard(journal.lock);
  // Four requests were made, but "y" alone reached the handler.
  EXPECT_EQ(journal.requests.size(), 1u);
}

TEST_F(LocalIPC, InvalidationLetsEarlierRequestsFinishAndFailsLaterOnesWithoutConnecting) {
  auto server = makeServer(options());
  server->start();
  {
    ZQLocalIPCClient idle(url, "good", options());
    // This client never connected, so invalidation must also work without a connection to close.
    idle.invalidate();
    EXPECT_EQ(errorOf(idle.request(bytesOf("x"))), ZQLocalIPCError::unavailable);
  }
  std::promise<void> handlerEntered;
  handler = [&](ZQBytes request, ZQLocalIPCServer::Reply reply) {
    // A promise can be set once, so a second request reaching this handler would throw here.
    handlerEntered.set_value();
    std::this_thread::sleep_for(100ms);
    reply(request);
  };
  ZQLocalIPCClient client(url, "good", options());
  auto running = client.request(bytesOf("slow"));
  // Makes sure that invalidate meets a request in progress and not one still on its way.
  handlerEntered.get_future().wait();
  client.invalidate();
  auto later = client.request(bytesOf("late"));
  EXPECT_EQ(textOf(running.get()), "slow");
  EXPECT_EQ(errorOf(std::move(later)), ZQLocalIPCError::unavailable);
  // The connection ends once the running request is done, without the client being destroyed.
  EXPECT_TRUE(journal.waitFor([&] { return journal.totalDisconnects() == 1; }));
  std::lock_guard guard(journal.lock);
  EXPECT_EQ(journal.requests.size(), 1u) << "the invalidated clients sent nothing else";
}

TEST_F(LocalIPC, DestroyingAClientEndsItsConnectionOnce) {
  auto server = makeServer(options());
  server->start();
  {
    ZQLocalIPCClient client(url, "good", options());
    EXPECT_EQ(textOf(client.request(bytesOf("x")).get()), "re:x");
  }
  EXPECT_TRUE(journal.waitFor([&] { return journal.totalDisconnects() == 1; }));
  // Leaves time for a mistaken second report, which waiting for the first one would miss.
  std::this_thread::sleep_for(50ms);
  std::lock_guard guard(journal.lock);
  EXPECT_EQ(journal.totalDisconnects(), 1);
}

TEST_F(LocalIPC, ASecondServerAtTheSamePathIsRefusedAndTheFirstKeepsServing) {
  auto first = makeServer(options());
  first->start();
  auto second = makeServer(options());
  EXPECT_EQ(startFailure(*second), ZQLocalIPCError::alreadyRunning);
  ZQLocalIPCClient client(url, "good", options());
  // The failed start must not have removed or replaced the first server's socket file, or this new
  // client could not reach it.
  EXPECT_EQ(textOf(client.request(bytesOf("x")).get()), "re:x");
  struct stat info {};
  ASSERT_EQ(::stat(url.c_str(), &info), 0);
  // Read and write for the owner and nothing for others, so other ordinary users cannot connect.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LocalIPC, AStaleSocketFileIsTakenOverOnlyWhenItIsOurOwnSocket) {
  // Binds without listening and closes the descriptor at the end. Closing does not remove the
  // file, so this leaves what a server that died would leave.
  auto leaveSocket = [&](uid_t owner) {
    Wire::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un address = Wire::address(url.string());
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (owner != ::geteuid()) {
      // An assertion inside a lambda returns from the lambda alone; the test goes on after it.
      ASSERT_EQ(::chown(url.c_str(), owner, owner), 0);
    }
  };
  leaveSocket(::geteuid());
  auto server = makeServer(options());
  EXPECT_EQ(startFailure(*server), std::nullopt);
  ZQLocalIPCClient client(url, "good", options());
  EXPECT_EQ(textOf(client.request(bytesOf("x")).get()), "re:x");
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(url)) << "stop removes the socket file";

  std::ofstream(url) << "keep me";
  auto refused = makeServer(options());
  // With a regular file there, start must fail before it removes anything; the text read back
  // below proves it.
  EXPECT_EQ(startFailure(*refused), ZQLocalIPCError::permission) << "a regular file was taken over";
  refused->stop();  // never started: leaves the file alone
  std::ifstream kept(url);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
  std::filesystem::remove(url);

  if (::geteuid() != 0) return;  // a socket of another user needs root to make
  leaveSocket(kNobody);
  // The same object is started again, as a failed start leaves a server usable.
  EXPECT_EQ(startFailure(*refused), ZQLocalIPCError::permission) << "another user's socket was taken over";
  struct stat info {};
  // The refused start must leave the other user's socket in place too.
  EXPECT_EQ(::lstat(url.c_str(), &info), 0);
}

TEST_F(LocalIPC, EightConnectionsAreServedAndARefusedPeerTakesNoSlot) {
  auto server = makeServer(options());
  server->start();
  std::vector<Wire::Descriptor> admitted;
  auto connect = [&] { return Wire::connect(url, 5s); };
  for (int i = 0; i < 7; ++i) {
    admitted.push_back(connect());
    // A finished exchange proves that the connection has been admitted, so the number of slots in
    // use is known before the next step.
    ASSERT_TRUE(rawExchange(admitted.back().get())) << i;
  }
  // The bare connections do not check the server, so the armed refusal is met by the server's
  // check of the next peer.
  signing.refuseNext = 1;
  auto refused = connect();
  EXPECT_FALSE(rawExchange(refused.get()));
  // Takes the eighth and last slot, which would be gone if the refused peer had kept it.
  admitted.push_back(connect());
  EXPECT_TRUE(rawExchange(admitted.back().get())) << "the refused peer took a slot";
  auto ninth = connect();
  EXPECT_FALSE(rawExchange(ninth.get()));
  admitted.front().reset();
  // The slot is free only once the server has noticed the close; connecting sooner could still
  // find eight open.
  ASSERT_TRUE(journal.waitFor([&] { return journal.totalDisconnects() == 1; }));
  auto next = connect();
  EXPECT_TRUE(rawExchange(next.get()));
}

TEST_F(LocalIPC, OnlyTheProcessThatConnectedMaySpeakOnItsConnection) {
  auto server = makeServer(options());
  server->start();
  // Four bytes of length, highest first, then the payload: 0, 0, 0, 4, "ping", eight bytes in all.
  // The explicit count of 4 is needed because a plain C string would end at the first zero byte.
  const std::string frame = std::string("\0\0\0\4", 4) + "ping";
  struct Case {
    const char* what;
    std::size_t byUs;  // the rest comes from a child sharing the socket
    bool served;
  };
  // The splits fall before the length, after it and inside it, so a server that looked at the
  // sender of just one part of the frame would be caught.
  for (const Case c : {Case{"all of it by us", 8, true}, Case{"all of it by a child", 0, false},
                       Case{"the length by us, the payload by a child", 4, false}, Case{"one byte by us", 1, false}}) {
    auto connection = Wire::connect(url, 5s);
    // We answer the greeting ourselves in each case, so that the sender of the request is all that
    // varies.
    Wire::answerGreeting(connection.get(), us());
    ASSERT_EQ(::send(connection.get(), frame.data(), c.byUs, MSG_NOSIGNAL), static_cast<ssize_t>(c.byUs));
    if (c.byUs < frame.size()) {
      // The child uses the same open socket, so the bytes join into one valid frame and differ
      // only in the process that sent them.
      ASSERT_TRUE(ZQTest::sendFromChild(connection.get(), frame.substr(c.byUs)));
    }
    bool served = false;
    try {
      // A connection the server drops makes this throw, which leaves served false.
      served = textOf(Wire::readFrame(connection.get())) == "re:ping";
    } catch (const ZQLocalIPCError&) {
    }
    EXPECT_EQ(served, c.served) << c.what;
  }
  std::lock_guard guard(journal.lock);
  EXPECT_EQ(journal.requests.size(), 1u) << "the handler heard someone other than the checked process";
}

TEST_F(LocalIPC, NothingAPeerWritesBeforeAnsweringTheGreetingIsServed) {
  // What a process wrote before its check may come from code it has since replaced by the code that
  // passes: the server greets only after the check, and the first frame must echo the greeting.
  std::promise<void> written;
  // The check waits on this until the first case has written its request, which settles the order
  // without a sleep.
  std::shared_future<void> writtenFirst = written.get_future().share();
  std::atomic<bool> holdCheck{false};
  ZQLocalIPCOptions serverOptions = options();
  // Copied out first, because the next statement replaces the member that the wrapper goes on to
  // call.
  const auto check = serverOptions.runningCodeCheck;
  serverOptions.runningCodeCheck = [&, check](const ZQPeerProcess& peer, std::string_view requirement) {
    // The exchange takes the flag down as it reads it, so one armed check waits and the later ones
    // pass straight through.
    if (holdCheck.exchange(false)) writtenFirst.wait();
    return check(peer, requirement);
  };
  auto server = makeServer(serverOptions);
  server->start();
  const ZQBytes ping = bytesOf("ping");
  struct Case {
    const char* what;
    // Left null for the case that writes before the check; the loop branches on that.
    std::function<void(int fd, const ZQBytes& greeting)> speak;
    bool served;
  };
  const Case cases[] = {
      {"a request written before the check", nullptr, false},
      {"a request instead of the answer", [&](int fd, const ZQBytes&) { Wire::writeFrame(ping, fd); }, false},
      {"another greeting as the answer",
       [&](int fd, const ZQBytes& greeting) {
         ZQBytes other = greeting;
         // Flips the lowest bit of the last byte: the length stays right and the text differs, so
         // a server that compared lengths alone would accept it.
         other.back() ^= 1;
         Wire::writeFrame(other, fd);
         Wire::writeFrame(ping, fd);
       },
       false},
      {"the answer, then the request",
       [&](int fd, const ZQBytes& greeting) {
         Wire::writeFrame(greeting, fd);
         Wire::writeFrame(ping, fd);
       },
       true},
  };
  for (const auto& c : cases) {
    // Armed before connecting, since the check may start as soon as the connection exists. One
    // case alone may do this: the promise below can be set once.
    holdCheck = !c.speak;
    auto connection = Wire::connect(url, 5s);
    if (!c.speak) {
      Wire::writeFrame(ping, connection.get());
      written.set_value();
    }
    bool greeted = false, served = false;
    try {
      const ZQBytes greeting = Wire::readFrame(connection.get(), us());
      greeted = true;
      if (c.speak) c.speak(connection.get(), greeting);
      served = textOf(Wire::readFrame(connection.get(), us())) == "re:ping";
    } catch (const ZQLocalIPCError&) {
    }
    // A peer that wrote too early gets no greeting at all; the others are greeted and then judged
    // by their answer.
    EXPECT_EQ(greeted, c.speak != nullptr) << c.what;
    EXPECT_EQ(served, c.served) << c.what;
  }
  std::lock_guard guard(journal.lock);
  EXPECT_EQ(journal.requests.size(), 1u) << "the handler heard a request sent before the greeting was answered";
}

TEST_F(LocalIPC, AClientTheServerRefusesIsToldSoAndIsServedOnceAdmitted) {
  // The server admits only "host" builds, which this process is not; the client's own check of the
  // server (against "good") passes.
  auto server = std::make_unique<ZQLocalIPCServer>(
      url, "host", [](ZQBytes, ZQUUID, ZQLocalIPCServer::Reply reply) { reply(bytesOf("served")); }, nullptr, options());
  server->start();
  ZQLocalIPCClient client(url, "good", options());
  // Told apart from permission, which is what the client reports when its own check of the server
  // fails.
  EXPECT_EQ(errorOf(client.request(bytesOf("x"))), ZQLocalIPCError::refused);
  // Applies to a running server, and the same client can connect again after having been refused.
  server->setRequirement("(good) or (host)");
  EXPECT_EQ(textOf(client.request(bytesOf("x")).get()), "served");
}

TEST_F(LocalIPC, PeersWhoseCheckIsSlowHoldUpNoOther) {
  // Checks of other processes wait until released; ours pass at once.
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool released = false;
  ZQLocalIPCOptions serverOptions = options();
  serverOptions.runningCodeCheck = [&](const ZQPeerProcess& peer, std::string_view requirement) {
    if (peer.pid == ::getpid()) return requirement == "good";
    std::unique_lock guard(mutex);
    ++waiting;
    changed.notify_all();
    // Waiting releases the mutex, so the other checks can enter and be counted while this one is
    // held.
    changed.wait(guard, [&] { return released; });
    return false;
  };
  auto server = makeServer(serverOptions);
  server->start();

  // Impostors: child processes that connect and stay silent.
  constexpr int impostors = 4;
  // Prepared before the fork: only the forking thread exists in a child, so another thread's lock
  // could stay held there, and the child keeps to plain system calls.
  const sockaddr_un address = Wire::address(url.string());
  int hold[2];
  // Nothing is written to this pipe. Each child closes its own copy of the write end, so its read
  // returns when the test closes the last one.
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < impostors; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(hold[1]);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
      char byte;
      [[maybe_unused]] const auto ignored = ::read(hold[0], &byte, 1);  // until the test is done
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(hold[0]);
  {
    std::unique_lock guard(mutex);
    // All four checks must be waiting at the same moment; if they ran one after another, the count
    // would stay at 1. Not an assertion that returns, since the checks still have to be released
    // and the children collected.
    EXPECT_TRUE(changed.wait_for(guard, 10s, [&] { return waiting == impostors; }))
        << waiting << " of the impostors are being checked: the checks wait for each other";
  }
  ZQLocalIPCClient client(url, "good", options());
  // An exception leaving the test here would skip the release below, and the server would be
  // destroyed with its checks still waiting.
  try {
    EXPECT_EQ(textOf(client.request(bytesOf("through")).get()), "re:through");
  } catch (const ZQLocalIPCError& error) {
    ADD_FAILURE() << "the genuine client was held up: " << error.what();
  }
  {
    std::lock_guard guard(mutex);
    // Set under the mutex, so that a check between testing the flag and going to sleep cannot miss
    // the wake-up.
    released = true;
  }
  changed.notify_all();
  ::close(hold[1]);
  // Comes after the pipe is closed, as the children do not exit before that.
  for (const pid_t child : children) ::waitpid(child, nullptr, 0);
}

TEST_F(LocalIPC, ANewRequirementAppliesToConnectionsAlreadyOpen) {
  auto server = makeServer(options());
  server->start();
  ZQLocalIPCClient client(url, "good", options());
  EXPECT_EQ(textOf(client.request(bytesOf("a")).get()), "re:a");
  server->setRequirement("(good) or (host)");
  // The new requirement still covers this client, so its open connection carries on.
  EXPECT_EQ(textOf(client.request(bytesOf("b")).get()), "re:b");
  server->setRequirement("someone else");
  // The open connection is simply ended, so the client reports unavailable, not the refusal that a
  // newly connecting peer is told about.
  EXPECT_EQ(errorOf(client.request(bytesOf("c"))), ZQLocalIPCError::unavailable);
  EXPECT_TRUE(journal.waitFor([&] { return journal.totalDisconnects() == 1; }));
  std::lock_guard guard(journal.lock);
  EXPECT_EQ(journal.requests.size(), 2u) << "the refused request reached the handler";
}

TEST_F(LocalIPC, RepliesThatCannotBeSentEndTheConnection) {
  struct Row {
    const char* name;
    std::function<void(ZQLocalIPCServer::Reply)> answer;
    // What the peer should read; none where the server should end the connection instead.
    std::optional<std::string> sent;
  };
  std::vector<std::thread> late;
  const Row rows[] = {
      {"never", [](ZQLocalIPCServer::Reply) {}, std::nullopt},
      {"after the wait", [&](ZQLocalIPCServer::Reply reply) {
         // Replies after 800 ms, when the limit of 150 ms set below has long passed and the
         // connection is gone.
         late.emplace_back([reply] { std::this_thread::sleep_for(800ms); reply(bytesOf("late")); });
       }, std::nullopt},
      {"empty", [](ZQLocalIPCServer::Reply reply) { reply({}); }, std::nullopt},
      {"oversized", [](ZQLocalIPCServer::Reply reply) { reply(ZQBytes(Wire::kMaxPayload + 1, 1)); }, std::nullopt},
      {"twice", [](ZQLocalIPCServer::Reply reply) { reply(bytesOf("first")); reply(bytesOf("second")); }, "second"},
  };
  auto server = makeServer(options(5s, 150ms));
  server->start();
  int ended = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    handler = [&](ZQBytes, ZQLocalIPCServer::Reply reply) { row.answer(std::move(reply)); };
    auto connection = Wire::connect(url, 5s);
    Wire::answerGreeting(connection.get(), us());
    Wire::writeFrame(bytesOf("q"), connection.get());
    if (row.sent) {
      // With two replies given before the handler returns, the later one is sent.
      EXPECT_EQ(textOf(Wire::readFrame(connection.get())), *row.sent);
    } else {
      EXPECT_THROW(Wire::readFrame(connection.get()), ZQLocalIPCError);
      // The journal adds up over all rows, so the expected total grows too. The answered row comes
      // last, so the end of its connection cannot disturb the count.
      ++ended;
      EXPECT_TRUE(journal.waitFor([&] { return journal.totalDisconnects() == ended; }));
    }
  }
  for (auto& thread : late) thread.join();  // the late reply lands in an abandoned box
}

TEST_F(LocalIPC, StoppingEndsEveryConnectionWithOneReportEach) {
  auto server = makeServer(options());
  server->stop();  // never started: nothing happens
  server->start();
  std::vector<std::unique_ptr<ZQLocalIPCClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<ZQLocalIPCClient>(url, "good", options()));
    EXPECT_EQ(textOf(clients.back()->request(bytesOf("x")).get()), "re:x");
  }
  server->stop();
  EXPECT_FALSE(std::filesystem::exists(url));
  ASSERT_TRUE(journal.waitFor([&] { return journal.totalDisconnects() == 3; }));
  // The socket file is gone, so this client cannot connect again; its failed try adds no
  // connection to the journal.
  EXPECT_EQ(errorOf(clients[0]->request(bytesOf("x"))), ZQLocalIPCError::unavailable);
  server->start();  // a stopped server may start again
  EXPECT_EQ(textOf(clients[1]->request(bytesOf("y")).get()), "re:y");
  // Must come before the guard below: destroying the server reports the last connection through
  // the journal, which needs the same lock.
  server.reset();
  std::lock_guard guard(journal.lock);
  // Three connections from the first run and one from the second, each reported once.
  EXPECT_EQ(journal.disconnects.size(), 4u);
  for (const auto& [id, count] : journal.disconnects) EXPECT_EQ(count, 1);
}

TEST_F(LocalIPC, DestroyingTheServerAbandonsAwaitedRepliesAndReportsEveryConnectionFirst) {
  std::promise<ZQLocalIPCServer::Reply> pending;
  // Hands the reply function to the test, which keeps it beyond the server's life.
  handler = [&](ZQBytes, ZQLocalIPCServer::Reply reply) { pending.set_value(std::move(reply)); };
  auto server = makeServer(options(5s, 60s));
  server->start();
  ZQLocalIPCClient client(url, "good", options());
  auto reply = client.request(bytesOf("x"));
  // Returns once the handler has the request, so the server is surely waiting for a reply when it
  // is destroyed.
  auto answer = pending.get_future().get();
  server.reset();  // must not wait for the minute-long reply limit
  {
    std::lock_guard guard(journal.lock);
    // Checked without waiting, because the report must have been made by the time the destructor
    // returned.
    EXPECT_EQ(journal.totalDisconnects(), 1);
  }
  answer(bytesOf("too late"));  // harmless
  EXPECT_EQ(errorOf(std::move(reply)), ZQLocalIPCError::unavailable);
}
