// Two real processes exchange requests, each checking the other's running code with the real checks.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ToolKitTestSupport.h"
#include "ZQSignedApplication.h"

namespace fs = std::filesystem;

namespace {

const fs::path kPeerBundle = ZQ_IPC_PEER_BUNDLE;

// A child process with its standard input and output connected to us.
class Process {
 public:
  explicit Process(const std::vector<std::string>& arguments) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn");
    stdin_ = input[1];
    stdout_ = ::fdopen(output[0], "r");
  }
  ~Process() {
    closeInput();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::fclose(stdout_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  std::string readLine() {
    char buffer[4096];
    if (!std::fgets(buffer, sizeof buffer, stdout_)) return "<end>";
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  void closeInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
};

std::vector<std::string> requestLines(const fs::path& peer, const fs::path& socket, const std::string& requirement,
                                      const std::vector<std::string>& texts) {
  std::vector<std::string> arguments{peer.string(), "request", socket.string(), requirement};
  arguments.insert(arguments.end(), texts.begin(), texts.end());
  Process client(arguments);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < texts.size(); ++i) lines.push_back(client.readLine());
  return lines;
}

// A signed peer serving at `socket`, checking its clients against its own build.
class LocalIPCProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(requirement) << kPeerBundle << " is not validly signed";
    server = std::make_unique<Process>(std::vector<std::string>{peer.string(), "serve", socket.string(), *requirement});
    ASSERT_EQ(server->readLine(), "ready");
  }

  const std::optional<std::string> requirement = ZQSignedApplication::requirement(kPeerBundle);
  const fs::path peer = kPeerBundle / "Contents/MacOS/ZQIPCPeer";
  TemporaryFolder folder;
  const fs::path socket = folder / "peer.socket";
  std::unique_ptr<Process> server;
};

}  // namespace

TEST_F(LocalIPCProcesses, TwoSignedProcessesExchangeAuthenticatedRequests) {
  const std::string by = std::to_string(server->pid()) + ":";
  EXPECT_EQ(requestLines(peer, socket, *requirement, {"one", "two", "three"}),
            (std::vector<std::string>{by + "one", by + "two", by + "three"}));

  // A client that demands another build refuses this server before sending anything.
  EXPECT_EQ(requestLines(peer, socket, "cdhash H\"00\"", {"x"}), std::vector<std::string>{"error:permission"});
  EXPECT_EQ(requestLines(peer, socket, "not a requirement", {"x"}), std::vector<std::string>{"error:permission"});

  // The same program without its seal is not admitted, and is told so.
  const fs::path copy = folder / "Copy.app";
  fs::copy(kPeerBundle, copy, fs::copy_options::recursive);
  fs::remove_all(copy / "Contents/_CodeSignature");
  EXPECT_EQ(requestLines(copy / "Contents/MacOS/ZQIPCPeer", socket, *requirement, {"x"}),
            std::vector<std::string>{"error:refused"});

  // A second server at the same path is refused while the first one lives.
  Process second({peer.string(), "serve", socket.string(), *requirement});
  EXPECT_EQ(second.readLine(), "error:alreadyRunning");
  EXPECT_EQ(requestLines(peer, socket, *requirement, {"still"}), std::vector<std::string>{by + "still"});
}

TEST_F(LocalIPCProcesses, AProcessSharingASignedPeersConnectionCannotSpeakForIt) {
  // An unsigned program connects and runs the signed one in the connecting process. Either a child
  // sharing the socket sends the request once the signed program runs, or the connecting process
  // wrote it itself before the exec (its bytes then carry the pid that passes the check). The server,
  // held still meanwhile, checks the connection only after the signed program runs there.
  for (const std::string mode : {"fork", "--write-first"}) {
    ::kill(server->pid(), SIGSTOP);
    const fs::path out = folder / ("impostor" + mode + ".out");
    std::vector<std::string> arguments = {out.string(), socket.string(), "frame", "forged", peer.string(), "linger"};
    if (mode != "fork") arguments.insert(arguments.begin(), mode);
    ZQTest::ChildProcess impostor(ZQ_TEST_IMPOSTOR, arguments);
    const bool speaking = ZQTest::eventually([&] { return !ZQTest::readLines(out).empty(); }, 30);
    ::kill(server->pid(), SIGCONT);
    ASSERT_TRUE(speaking) << mode;
    ASSERT_TRUE(ZQTest::eventually([&] { return ZQTest::readLines(out).size() >= 2; }, 30)) << mode;
    EXPECT_EQ(ZQTest::readLines(out), (std::vector<std::string>{"speaking", "closed"}))
        << mode << ": the server answered a request the checked code never wrote";
  }

  const std::string by = std::to_string(server->pid()) + ":";
  EXPECT_EQ(requestLines(peer, socket, *requirement, {"genuine"}), std::vector<std::string>{by + "genuine"});
}
