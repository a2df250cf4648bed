/*
 * Runs the local socket wire over real Unix sockets and checks path limits, framing, timeouts,
 * interruption and peer authentication. Most tests join two ends inside this process, put bytes in
 * at one end with sendRaw or writeFrame, and compare what read or readFrame gives at the other.
 * Expected failures go through errorOf, which turns the thrown error into a code to compare. The
 * signal tests replace a process-wide handler and put the previous one back before they end. The
 * last test needs root, because it forks a child that connects as another user.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ToolKitTestSupport.h"
#include "ZQLocalWire.h"

using namespace std::chrono_literals;
namespace Wire = ZQLocalWire;

namespace {

// Both ends get a 5 s limit, so a read that waits for bytes that do not come ends in an error.
// Resetting one descriptor closes that end, which the other then sees as end of stream.
struct SocketPair {
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::system_error(errno, std::generic_category());
    a = Wire::Descriptor(fds[0]);
    b = Wire::Descriptor(fds[1]);
    Wire::applyConnectionOptions(a.get(), 5s);
    Wire::applyConnectionOptions(b.get(), 5s);
  }
  Wire::Descriptor a, b;
};

// Goes around writeFrame so that a test can send malformed or cut-off headers. The ASSERT leaves
// this helper only; the calling test carries on.
void sendRaw(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// A zero timeout makes poll answer at once. Data, a hangup or a poll error all give a nonzero
// result and so false.
bool nothingPending(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 0;
}

// Other exception types pass through to the test. When nothing is thrown, the failure is recorded
// and a code is returned that no test here expects, so the caller's comparison fails as well.
ZQLocalIPCError::Code errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ZQLocalIPCError& error) {
    return error.code();
  }
  ADD_FAILURE() << "no error";
  return ZQLocalIPCError::alreadyRunning;
}

ZQBytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

TEST(LocalWire, SocketPathsCountUTF8BytesUpTo103) {
  const std::string e = "\xc3\xa9";  // é: two bytes
  struct Row { std::string path; bool accepted; };
  // 51 two-byte letters make 102 bytes: adding "x" gives 103 and passes, adding another é gives
  // 104 and fails, though both have 52 characters.
  std::string accent51;
  for (int i = 0; i < 51; ++i) accent51 += e;
  for (const Row& row : {Row{"/" + std::string(102, 'a'), true}, Row{"/" + std::string(103, 'a'), false},
                         Row{accent51 + "x", true}, Row{accent51 + e, false}, Row{std::string("/a\0b", 4), false}}) {
    SCOPED_TRACE(row.path.size());
    if (row.accepted) {
      const sockaddr_un address = Wire::address(row.path);
      EXPECT_EQ(address.sun_family, AF_UNIX);
      EXPECT_EQ(std::string(address.sun_path), row.path);
    } else {
      EXPECT_EQ(errorOf([&] { Wire::address(row.path); }), ZQLocalIPCError::unavailable);
      EXPECT_EQ(errorOf([&] { Wire::connect(row.path, 1s); }), ZQLocalIPCError::unavailable);
    }
  }
}

TEST(LocalWire, WritesFramesWithABigEndianLengthAndRefusesEmptyOrOversizedPayloads) {
  SocketPair pair;
  EXPECT_EQ(errorOf([&] { Wire::writeFrame({}, pair.a.get()); }), ZQLocalIPCError::invalidMessage);
  EXPECT_EQ(errorOf([&] { Wire::writeFrame(ZQBytes(Wire::kMaxPayload + 1, 1), pair.a.get()); }),
            ZQLocalIPCError::invalidMessage);
  // A refused payload must leave no bytes behind, not even a header, or the next frame would be
  // read out of step.
  EXPECT_TRUE(nothingPending(pair.b.get()));

  Wire::writeFrame(bytesOf("hello"), pair.a.get());
  EXPECT_EQ(Wire::read(pair.b.get(), 9), bytesOf(std::string("\0\0\0\x05hello", 9)));

  // The largest payload does not fit the socket buffer: read it while it is written.
  ZQBytes largest(Wire::kMaxPayload);
  // The bytes repeat only after 256 positions, so a chunk lost or moved by less than that shows up
  // in the comparison.
  for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<std::uint8_t>(i * 7);
  std::thread writer([&] { Wire::writeFrame(largest, pair.a.get()); });
  // 0x00100000 is 1,048,576, the largest payload length.
  EXPECT_EQ(Wire::read(pair.b.get(), 4), (ZQBytes{0x00, 0x10, 0x00, 0x00}));
  EXPECT_EQ(Wire::read(pair.b.get(), largest.size()), largest);
  writer.join();
}

TEST(LocalWire, ReadsFramesAndRefusesBadLengthsWithoutReadingThePayload) {
  // Lengths of zero and of 1,048,577, one above the maximum.
  for (const std::string& header : {std::string("\0\0\0\0", 4), std::string("\0\x10\0\x01", 4)}) {
    SocketPair pair;
    sendRaw(pair.a.get(), header + "rest");
    EXPECT_EQ(errorOf([&] { Wire::readFrame(pair.b.get()); }), ZQLocalIPCError::invalidMessage);
    EXPECT_EQ(Wire::read(pair.b.get(), 4), bytesOf("rest"));  // still on the stream
  }
  {
    SocketPair pair;
    // Two frames in one send, 4 + 1 + 4 + 3 = 12 bytes: the first read must stop after five. The
    // literal is split because "a" would otherwise be taken as another digit of the \x03 escape.
    sendRaw(pair.a.get(), std::string("\0\0\0\x01" "x\0\0\0\x03" "abc", 12));
    EXPECT_EQ(Wire::readFrame(pair.b.get()), bytesOf("x"));
    EXPECT_EQ(Wire::readFrame(pair.b.get()), bytesOf("abc"));
  }
  // One stream ends inside the header; the other promises five payload bytes and brings two.
  for (const std::string& truncated : {std::string("\0\0", 2), std::string("\0\0\0\x05" "ab", 6)}) {
    SocketPair pair;
    sendRaw(pair.a.get(), truncated);
    pair.a.reset();
    EXPECT_EQ(errorOf([&] { Wire::readFrame(pair.b.get()); }), ZQLocalIPCError::unavailable);
  }
}

TEST(LocalWire, ASilentPeerTimesOutAndAClosedPeerFailsWithoutAPipeSignal) {
  SocketPair pair;
  // Shortens the 5 s limit. The other end stays open, so the read ends by timeout and not by end
  // of stream.
  Wire::applyConnectionOptions(pair.b.get(), 100ms);
  EXPECT_EQ(errorOf([&] { Wire::readFrame(pair.b.get()); }), ZQLocalIPCError::unavailable);

  // Static, because a lambda used as a signal handler cannot capture.
  static std::atomic<int> pipeSignals{0};
  struct sigaction counting {}, previous{};
  counting.sa_handler = [](int) { ++pipeSignals; };
  ::sigaction(SIGPIPE, &counting, &previous);
  pair.a.reset();
  EXPECT_EQ(errorOf([&] { Wire::writeFrame(bytesOf("x"), pair.b.get()); }), ZQLocalIPCError::unavailable);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(pipeSignals.load(), 0);
}

TEST(LocalWire, AnInterruptedReadCarriesOn) {
  SocketPair pair;
  struct sigaction interrupting {}, previous{};
  static std::atomic<int> interruptions{0};
  interruptions = 0;
  interrupting.sa_handler = [](int) { ++interruptions; };  // no SA_RESTART: recv returns EINTR
  ::sigaction(SIGUSR1, &interrupting, &previous);
  // The kernel's thread id, needed to look up the system call the reader is blocked in; zero until
  // the thread has started.
  std::atomic<pid_t> reading{0};
  ZQBytes received;
  std::thread reader([&] {
    reading = ::gettid();
    try {
      received = Wire::readFrame(pair.b.get());
    } catch (const ZQLocalIPCError&) {
    }
  });
  // Each signal lands while the reader is blocked in its read (the wait for data, or the receive),
  // which it then enters again.
  const auto blocked = [&] {
    return reading && ZQTest::blockedIn(reading, {SYS_poll, SYS_ppoll, SYS_recvfrom, SYS_recvmsg});
  };
  for (int i = 0; i < 5; ++i) {
    if (!ZQTest::eventually(blocked)) {
      ADD_FAILURE() << "the reader is not reading after " << i << " interruptions";
      break;
    }
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    // Waiting for the handler keeps signals apart: a second SIGUSR1 sent while one is still
    // pending would merge with it.
    EXPECT_TRUE(ZQTest::eventually([&] { return interruptions > i; }));
  }
  EXPECT_TRUE(ZQTest::eventually(blocked)) << "the reader gave up after an interruption";
  Wire::writeFrame(bytesOf("after"), pair.a.get());
  reader.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(received, bytesOf("after"));
}

TEST(LocalWire, AuthenticationAsksTheCheckAboutThePeersProcessAndRequirement) {
  SocketPair pair;  // both ends belong to this process
  std::vector<ZQPeerProcess> asked;
  std::string askedRequirement;
  const ZQRunningCodeCheck recording = [&](const ZQPeerProcess& peer, std::string_view requirement) {
    asked.push_back(peer);
    askedRequirement = requirement;
    return requirement == "cdhash H\"ab\"";
  };
  // Empty before the first authentication, which fills it in.
  std::optional<ZQPeerProcess> peer;
  EXPECT_NO_THROW(Wire::authenticate(pair.a.get(), "cdhash H\"ab\"", recording, peer));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].pid, ::getpid());
  EXPECT_EQ(asked[0].startTime, ZQPeerStartTime(::getpid()));
  EXPECT_EQ(askedRequirement, "cdhash H\"ab\"");
  // Later checks on the connection ask about the process recorded first.
  peer->startTime = 42;
  EXPECT_NO_THROW(Wire::authenticate(pair.a.get(), "cdhash H\"ab\"", recording, peer));
  EXPECT_EQ(asked.back().startTime, 42u);

  const ZQRunningCodeCheck throwing = [](const ZQPeerProcess&, std::string_view) -> bool { throw std::runtime_error("x"); };
  // A check that says no, one that throws and an empty one must all end in the same permission
  // error.
  for (const ZQRunningCodeCheck& check : {recording, throwing, ZQRunningCodeCheck{}})
    EXPECT_EQ(errorOf([&] { Wire::authenticate(pair.a.get(), "not a requirement", check, peer); }),
              ZQLocalIPCError::permission);
}

TEST(LocalWire, APeerOfAnotherUserIsRefusedWhateverItsCode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  TemporaryFolder folder;
  ::chmod(folder.path().c_str(), 0755);
  const auto path = folder / "s";
  Wire::Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = Wire::address(path.string());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::chmod(path.c_str(), 0777);
  // Listening starts before the fork, so the child's connect cannot come too early.
  ASSERT_EQ(::listen(listener.get(), 1), 0);

  const pid_t child = ::fork();
  if (child == 0) {
    // The child leaves through _exit, which skips the parent's test teardown and the folder's
    // destructor. Codes 2 and 3 tell a failed user change from a failed connection.
    if (::setuid(kNobody) != 0) ::_exit(2);
    try {
      auto connection = Wire::connect(path, 5s);
      char byte;
      ::recv(connection.get(), &byte, 1, 0);  // until the parent is done
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  Wire::Descriptor accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  // The check would say yes, so the refusal has to come from the user id, before the check is
  // asked.
  bool asked = false;
  std::optional<ZQPeerProcess> peer;
  EXPECT_EQ(errorOf([&] {
              Wire::authenticate(accepted.get(), "any", [&](const ZQPeerProcess&, std::string_view) { return asked = true; }, peer);
            }),
            ZQLocalIPCError::permission);
  EXPECT_FALSE(asked);
  // Closing ends the child's recv; it has to come before waitpid, which waits for the child to
  // exit.
  accepted.reset();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
