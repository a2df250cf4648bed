// The descriptor owner and the Unix-socket helpers every socket user of the system stands on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "ZQTestSupport.h"
#include "ZQUnixSocket.h"

using namespace std::chrono_literals;
using Kind = ZQSocketError::Kind;

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::pair<ZQFileDescriptor, ZQFileDescriptor> socketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::system_error(errno, std::generic_category());
  return {ZQFileDescriptor(fds[0]), ZQFileDescriptor(fds[1])};
}

}  // namespace

TEST(FileDescriptor, ClosesWhatItOwnsExactlyOnceAndKeepsErrno) {
  int raw[2];
  ASSERT_EQ(::pipe2(raw, O_CLOEXEC), 0);
  {
    ZQFileDescriptor first(raw[0]);
    ZQFileDescriptor second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw[0]);
    ZQFileDescriptor third(raw[1]);
    third = std::move(second);  // closes the write end it held
    EXPECT_FALSE(isOpen(raw[1]));
    EXPECT_TRUE(isOpen(raw[0]));
    const int kept = third.release();
    EXPECT_FALSE(third);
    third.reset(kept);
    errno = ENOENT;
    third.reset();
    EXPECT_EQ(errno, ENOENT);
  }
  EXPECT_FALSE(isOpen(raw[0]));
}

TEST(UnixSocket, PathsThatDoNotFitAreRefusedNotCutShort) {
  ZQTest::TemporaryFolder folder;
  const std::size_t room = sizeof(sockaddr_un::sun_path) - 1;  // bytes before the terminating zero
  struct Row { std::string path; bool fits; };
  for (const Row& row : {Row{"/" + std::string(room - 1, 'a'), true}, Row{"/" + std::string(room, 'a'), false},
                         Row{std::string("/a\0b", 4), false}, Row{"", false}}) {
    SCOPED_TRACE(row.path.size());
    const auto address = ZQUnixSocketAddress(row.path);
    ASSERT_EQ(address.has_value(), row.fits);
    if (row.fits) {
      EXPECT_EQ(std::string(address->sun_path), row.path);
    } else {
      EXPECT_EQ(address.error().kind, Kind::pathTooLong);
      EXPECT_EQ(ZQConnectUnixSocket(row.path).error().kind, Kind::pathTooLong);
    }
  }
  // A long path inside a real folder: nothing is bound at its cut-short prefix.
  const std::string tooLong = (folder / std::string(room, 'x')).string();
  const auto listening = ZQListenUnixSocket(tooLong, {});
  ASSERT_FALSE(listening);
  EXPECT_EQ(listening.error().kind, Kind::pathTooLong);
  EXPECT_EQ(listening.error().code, ENAMETOOLONG);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(UnixSocket, ListensWithTheModeAskedAndTellsWhoConnected) {
  ZQTest::TemporaryFolder folder;
  const auto path = folder / "s.socket";
  auto listening = ZQListenUnixSocket(path, {.mode = 0666, .backlog = 4, .nonBlocking = true});
  ASSERT_TRUE(listening) << listening.error().describe();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0666u);
  EXPECT_EQ(::fcntl(listening->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  // A second listener at the same path fails at bind and leaves the first one's file alone.
  const auto again = ZQListenUnixSocket(path, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::bind);
  EXPECT_TRUE(std::filesystem::exists(path));

  // Waiting for a connection: the cancel side wins whenever it is readable.
  auto [cancel, cancelled] = socketPair();
  ASSERT_TRUE(ZQSendAll(cancelled.get(), std::string_view("x")));
  EXPECT_EQ(ZQWaitReadable(listening->get(), cancel.get()), ZQSocketWait::cancelled);
  auto client = ZQConnectUnixSocket(path, 2s);
  ASSERT_TRUE(client) << client.error().describe();
  auto [idle, unused] = socketPair();
  EXPECT_EQ(ZQWaitReadable(listening->get(), idle.get()), ZQSocketWait::readable);
  EXPECT_EQ(ZQWaitReadable(listening->get(), cancel.get()), ZQSocketWait::cancelled);
  ZQFileDescriptor accepted(::accept4(listening->get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(ZQSocketPeerOf(accepted.get()), (ZQSocketPeer{::getpid(), ::geteuid()}));
  EXPECT_EQ(ZQSocketPeerCredentials(client->get()), (ZQSocketPeer{::getpid(), ::geteuid()}));
  EXPECT_FALSE(ZQSocketPeerOf(-1));
  // A stream socket that neither listens nor is connected reports a hang-up and never anything to
  // read: the wait ends as failed instead of polling forever.
  const auto unconnected = ZQUnixStreamSocket();
  ASSERT_TRUE(unconnected);
  EXPECT_EQ(ZQWaitReadable(unconnected->get(), idle.get()), ZQSocketWait::failed);

  listening = ZQListenUnixSocket(folder / "nowhere" / "s.socket", {});
  ASSERT_FALSE(listening);
  EXPECT_EQ(listening.error().kind, Kind::bind);
  EXPECT_EQ(ZQConnectUnixSocket(folder / "absent.socket").error(), (ZQSocketError{Kind::connect, ENOENT}));
}

TEST(UnixSocket, SendAllDeliversEverythingThroughPartialWrites) {
  auto [writer, reader] = socketPair();
  const int small = 4096;
  ::setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  std::string received(bytes.size(), '\0');
  std::thread reading([&, fd = reader.get()] {
    // Small reads, so the writer is held back many times and must go on from where it stopped.
    for (std::size_t at = 0; at < received.size(); at += 1000)
      if (!ZQReadExactly(fd, received.data() + at, std::min<std::size_t>(1000, received.size() - at))) return;
  });
  const auto sent = ZQSendAll(writer.get(), bytes);
  reading.join();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(received == bytes);

  // A peer that is gone fails the send instead of raising the pipe signal.
  reader.reset();
  const auto broken = ZQSendAll(writer.get(), std::string_view("x"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), (ZQSocketError{Kind::send, EPIPE}));
}

TEST(UnixSocket, ReadExactlyTellsAnEndBeforeTheLastByteFromAFailure) {
  {
    auto [a, b] = socketPair();
    ASSERT_TRUE(ZQSendAll(a.get(), std::string_view("abcde")));
    a.reset();
    char buffer[8] = {};
    ASSERT_TRUE(ZQReadExactly(b.get(), buffer, 3));
    EXPECT_EQ(std::string(buffer), "abc");
    const auto rest = ZQReadExactly(b.get(), buffer, 3);  // two bytes, then the end
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error(), (ZQSocketError{Kind::closed, 0}));
    EXPECT_EQ(rest.error().describe(), "connection closed");
  }
  {
    auto [a, b] = socketPair();
    ZQSetSocketTimeout(b.get(), 50ms, ZQSocketDirection::receive);
    char byte;
    const auto silent = ZQReadExactly(b.get(), &byte, 1);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, Kind::receive);
    EXPECT_EQ(silent.error().code, EAGAIN);
  }
  {
    // Bytes of a writer other than the one expected are refused.
    auto [a, b] = socketPair();
    ASSERT_TRUE(ZQSocketPassCredentials(b.get()));
    ASSERT_TRUE(ZQTest::sendFromChild(a.get(), "x"));
    char byte;
    const auto foreign = ZQReadExactly(b.get(), &byte, 1, ZQSocketPeer{::getpid(), ::geteuid()});
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), (ZQSocketError{Kind::receive, EPERM}));
  }
}

TEST(UnixSocket, FrameLengthsAreBigEndian) {
  for (const std::uint32_t length : {0u, 1u, 0x01020304u, 0xffffffffu}) {
    const auto bytes = ZQFrameLengthBytes(length);
    EXPECT_EQ(ZQFrameLength(bytes.data()), length);
  }
  EXPECT_EQ(ZQFrameLengthBytes(0x01020304u), (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
}
