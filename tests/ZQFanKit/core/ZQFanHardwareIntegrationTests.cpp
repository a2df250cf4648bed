// Several processes on one simulated Mac (zq-vsmcd) in a private platform root: the root writer, the
// unprivileged reader and the admin command all see one controller.

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "IOKitLib.h"
#include "ZQAppleSMCSocketBackend.h"
#include "ZQFanHardware.h"
#include "ZQJSONCoding.h"
#include "ZQSMCClient.h"
#include "ZQTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

// zq-vsmcd serving the default profile in a fresh platform root, which this process then uses.
class SimulatedMac {
 public:
  // The daemon starts with `umask` (the test's own unless given).
  explicit SimulatedMac(std::optional<mode_t> umask = std::nullopt) {
    char pattern[] = "/tmp/zq-vsmc-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::chmod(root_.c_str(), 0755);  // the unprivileged reader must reach the socket
    ::setenv("ZQ_PLATFORM_ROOT", root_.c_str(), 1);
    ::unsetenv("ZQ_APPLESMC");
    daemon_ = ::fork();
    if (daemon_ == 0) {
      if (umask) ::umask(*umask);
      ::execl(ZQ_VSMCD, ZQ_VSMCD, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto socket = root_ / "run/zq/vsmc.sock";
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ready_ = fs::exists(socket);
  }
  ~SimulatedMac() {
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
    fs::remove_all(root_);
    ::unsetenv("ZQ_PLATFORM_ROOT");
  }
  bool ready() const { return ready_; }
  const fs::path& root() const { return root_; }

  // `zq-vsmcctl ARGUMENTS`: its exit status and what it printed.
  std::pair<int, std::string> control(const std::string& arguments) const {
    std::string output;
    FILE* pipe = ::popen((std::string(ZQ_VSMCCTL) + " " + arguments + " 2>&1").c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }
  ZQJson state() const { return ZQJSON::parse(control("dump --json").second); }

 private:
  fs::path root_;
  pid_t daemon_ = -1;
  bool ready_ = false;
};

// Runs `body` in a child process (as `nobody` when asked) and returns the JSON it produced.
ZQJson inChild(const std::function<ZQJson()>& body, bool unprivileged) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ZQJson result;
    if (unprivileged && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
      result = {{"error", "cannot drop privileges"}};
    } else {
      try {
        result = body();
      } catch (const std::exception& error) {
        result = {{"error", error.what()}};
      }
    }
    const std::string text = ZQJSON::dump(result);
    [[maybe_unused]] const auto written = ::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return text.empty() ? ZQJson() : ZQJSON::parse(text);
}

ZQJson fanStates(const ZQFanSnapshot& snapshot) {
  ZQJson fans = ZQJson::array();
  for (const auto& fan : snapshot.fans) fans.push_back({{"manual", fan.manual}, {"target", fan.target.value_or(-1)}});
  return fans;
}

// A connection to the controller made as `uid`: only the connecting thread takes that uid, and the
// server's peer credentials name it.
ZQAppleSMC::FileDescriptor connectAs(uid_t uid) {
  ZQAppleSMC::FileDescriptor fd;
  std::thread([&] {
    if (::syscall(SYS_setresuid, -1, uid, -1) == 0) fd = ZQAppleSMC::connectUnixSocket(ZQAppleSMCSocketBackend::defaultSocketPath(), 5);
  }).join();
  return fd;
}

// Whether the server has closed the connection (anything it sent is read and dropped).
bool closedByServer(const ZQAppleSMC::FileDescriptor& fd) {
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
  }
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

template <class F>
std::string failureOf(F&& f) {
  try {
    f();
  } catch (const ZQSMCFailure& failure) {
    return failure.diagnosticDescription();
  } catch (const ZQFanError& error) {
    return "ZQFanError " + std::to_string(int(error.kind()));
  }
  return "none";
}

}  // namespace

TEST(FanHardwareIntegration, ARootWriterAndAnUnprivilegedReaderShareOneController) {
  if (::geteuid() != 0) GTEST_SKIP() << "the writer needs root";
  SimulatedMac mac;
  ASSERT_TRUE(mac.ready());

  ZQFanHardware writer(std::make_shared<ZQSMCClient>(true), false);
  writer.apply(ZQFanControlRequest{ZQFanMode::manual, {{0, 70}, {1, 40}}, {}});

  const ZQJson seen = inChild(
      [] {
        // Writes are asked for, but a process without root gets a read-only client.
        auto client = std::make_shared<ZQSMCClient>(true);
        ZQFanHardware reader(client, false);
        ZQJson result{{"uid", ::geteuid()}, {"fans", fanStates(reader.snapshot())}};
        result["clientWrite"] = failureOf([&] { client->write("F0Tg", client->read("F0Tg")); });
        result["verify"] = failureOf([&] { reader.verifySystemControl(); });

        // Straight to the controller: it refuses the write itself.
        const io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching("AppleSMC"));
        io_connect_t connection = 0;
        IOServiceOpen(service, mach_task_self(), 0, &connection);
        IOObjectRelease(service);
        std::uint8_t in[80] = {'g', 'T', '0', 'F'}, out[80] = {};
        in[28] = 2, in[42] = 6, in[48] = 0x27, in[49] = 0x10;
        std::size_t outSize = sizeof out;
        result["kernel"] = std::uint32_t(IOConnectCallStructMethod(connection, 2, in, 80, out, &outSize));
        IOServiceClose(connection);
        return result;
      },
      true);

  EXPECT_EQ(seen["uid"], nobody) << seen;
  EXPECT_EQ(seen["fans"], (ZQJson{{{"manual", true}, {"target", 4200}}, {{"manual", true}, {"target", 2240}}}));
  EXPECT_EQ(seen["clientWrite"], "ZQFanError " + std::to_string(int(ZQFanError::permission)));
  EXPECT_EQ(seen["verify"], "ZQFanError " + std::to_string(int(ZQFanError::conflict)));
  EXPECT_EQ(seen["kernel"], std::uint32_t(kIOReturnNotPrivileged));
  EXPECT_EQ(mac.state()["fans"][0]["target"], 4200) << "the refused write changed nothing";

  // The admin command is root's alone.
  const ZQJson refused = inChild(
      [&] {
        const auto [status, output] = mac.control("load 90");
        return ZQJson{{"status", status}, {"output", output}};
      },
      true);
  EXPECT_EQ(refused["status"], 1) << refused;
  EXPECT_EQ(mac.state()["load"], 20);

  writer.restore();
  const ZQJson afterRelease = inChild([] { return fanStates(ZQFanHardware(std::make_shared<ZQSMCClient>(false), false).snapshot()); }, true);
  EXPECT_FALSE(afterRelease[0]["manual"]);
  EXPECT_FALSE(afterRelease[1]["manual"]);
}

TEST(FanHardwareIntegration, TheSimulatedMacMakesItsFoldersWithFixedModesWhateverTheUmask) {
  SimulatedMac mac(mode_t{0});
  ASSERT_TRUE(mac.ready());
  for (const char* folder : {"run", "run/zq"}) {
    struct stat info {};
    ASSERT_EQ(::lstat((mac.root() / folder).c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
  }
}

TEST(FanHardwareIntegration, FansForcedByAProcessThatDiedStayForced) {
  if (::geteuid() != 0) GTEST_SKIP() << "the writer needs root";
  SimulatedMac mac;
  ASSERT_TRUE(mac.ready());

  // A root process takes the fans over and dies without giving them back.
  inChild(
      [] {
        ZQFanHardware(std::make_shared<ZQSMCClient>(true), false)
            .apply(ZQFanControlRequest{ZQFanMode::maximum, {}, {}});
        return ZQJson();
      },
      false);
  auto state = mac.state();
  EXPECT_TRUE(state["fans"][0]["forced"]);
  EXPECT_EQ(state["fans"][1]["target"], 5600);

  // A new object owns nothing: its release touches nothing, its take-over meets another program.
  ZQFanHardware successor(std::make_shared<ZQSMCClient>(true), false);
  EXPECT_TRUE(successor.snapshot().fans.at(0).manual);
  EXPECT_NO_THROW(successor.restore());
  EXPECT_EQ(failureOf([&] { successor.apply(ZQFanControlRequest{ZQFanMode::maximum, {}, {}}); }),
            "ZQFanError " + std::to_string(int(ZQFanError::conflict)));
  EXPECT_TRUE(mac.state()["fans"][1]["forced"]);

  // Once the other program lets go, control works again; a fan held by hand blocks it anew.
  ASSERT_EQ(mac.control("set 'FS! ' 0").first, 0);
  EXPECT_NO_THROW(successor.verifySystemControl());
  successor.apply(ZQFanControlRequest{ZQFanMode::maximum, {}, {}});
  successor.restore();
  ASSERT_EQ(mac.control("hold 0").first, 0);
  EXPECT_EQ(failureOf([&] { successor.apply(ZQFanControlRequest{ZQFanMode::maximum, {}, {}}); }),
            "ZQFanError " + std::to_string(int(ZQFanError::conflict)));
}

TEST(FanHardwareIntegration, ClientsOfOtherUsersCannotStallTheController) {
  if (::geteuid() != 0) GTEST_SKIP() << "clients of other users need root to make";
  SimulatedMac mac;
  ASSERT_TRUE(mac.ready());
  constexpr uid_t another = 4242;

  // An admin request that never ends: its header promises 500 bytes, one byte follows.
  const auto endless = connectAs(nobody);
  ASSERT_TRUE(endless);
  const std::uint8_t start[] = {0x00, 0x00, 0x01, 0xF4, ZQAppleSMC::adminFrame};
  ASSERT_EQ(::send(endless.get(), start, sizeof start, MSG_NOSIGNAL), ssize_t(sizeof start));

  // A huge admin request sent whole: parsing it would hold the controller for a long time.
  const auto huge = connectAs(nobody);
  ASSERT_TRUE(huge);
  std::string request = "[";
  while (request.size() < ZQAppleSMC::maxFrameSize - 16) request += "{},";
  request += "{}]";
  std::vector<std::uint8_t> payload{ZQAppleSMC::adminFrame};
  payload.insert(payload.end(), request.begin(), request.end());
  std::thread sender([&, bytes = ZQAppleSMC::frame(payload)] {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(huge.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // refused and closed by the server
      sent += std::size_t(n);
    }
  });

  sender.join();

  // More idle connections than one user may hold.
  std::vector<ZQAppleSMC::FileDescriptor> idle;
  for (int i = 0; i < 70; ++i) idle.push_back(connectAs(another));

  // Meanwhile the admin and an unprivileged reader are served as ever.
  EXPECT_EQ(mac.control("load 30").first, 0);
  EXPECT_EQ(mac.state()["load"], 30);
  const ZQJson seen = inChild([] { return fanStates(ZQFanHardware(std::make_shared<ZQSMCClient>(false), false).snapshot()); }, true);
  EXPECT_EQ(seen.size(), 2u) << seen;
  EXPECT_TRUE(closedByServer(huge)) << "refused without being read";

  EXPECT_TRUE(ZQTest::eventually([&] { return closedByServer(endless); }, 20)) << "an unfinished frame has a deadline";
  std::size_t closed = 0;
  for (const auto& fd : idle) closed += closedByServer(fd);
  EXPECT_EQ(closed, 6u) << "64 connections per user; idle ones are kept";
}
