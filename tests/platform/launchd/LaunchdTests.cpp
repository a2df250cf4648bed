// A real zq-launchd in a temporary platform root, driven through the sealed test application (its
// probe registers and unregisters; its helper logs what it saw when started).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "ZQDate.h"
#include "ZQFileIO.h"
#include "ZQHostileInput.h"
#include "ZQJSONCoding.h"
#include "ZQLaunchdControl.h"
#include "ZQLaunchdJob.h"
#include "ZQTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* plist = "com.quillmere.Ventora.control.plist";
// The manager names the listening socket's file after this Mach service, not after the plist's
// label, so connect() builds its path from it.
constexpr const char* service = "com.quillmere.Ventora.fan-control";
// Two starts of the plist's 1 s throttle apart, as the starts' times show them: counted in clock ticks
// (1/100 s) and each rounded down, so one tick less, and a little less again for the arithmetic of the
// seconds they are given in (12.34 - 11.35 is 0.98999...).
constexpr double minimumGap = 0.99 - 1e-6;

// Owns one descriptor and closes it when it goes out of scope. Declaring the move constructor
// removes the implicit copy, so two objects cannot close the same descriptor; -1 stands for "no
// connection". Tests rely on this lifetime: a temporary such as connect().readLine() hangs up at
// the end of its statement.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  // The source is left with -1, so its destructor closes nothing. The tests hang up early by
  // moving a socket into an inner block and letting the new owner go.
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // The first line the peer sends, or "" when it closes first (or after 15 s).
  std::string readLine() const {
    // Keeps a silent peer from hanging the test. The limit applies to each recv, so it starts
    // afresh with each byte that arrives.
    timeval timeout{15, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string line;
    // Reading byte by byte leaves whatever follows the newline in the socket, so a second
    // readLine() on the same connection goes on from there. An invalid socket makes recv fail at
    // once and gives "".
    char c;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
    return line;
  }

 private:
  int fd_;
};

// Gives each test its own platform root and at most one tracked manager, with the log, registry,
// sockets and helper log all below that root. Tests act through probe() and connect(), and judge
// by events(), occurrences() and record().
class LaunchdMachine : public ::testing::Test {
 protected:
  // A skip here also skips the test's body, but gtest still calls TearDown, which is why
  // stopManager() must accept that no manager was started.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the launch-daemon manager runs programs as root";
    if (const auto reason = ZQLaunchdUnsafeReason(fs::canonical(app / "Contents/MacOS/ZQFanControlHelper")))
      GTEST_SKIP() << "the build tree does not qualify for running programs as root: " << *reason;
  }

  void TearDown() override { stopManager(); }

  // Writes the policy, starts a manager and returns once it reports that it serves. The ASSERT
  // leaves this function alone when it fails; the calling test goes on.
  void startManager(const char* policy) {
    fs::create_directories(root / "etc/zq");
    std::ofstream(root / "etc/zq/launchd.conf") << "# test machine\npolicy = " << policy << "\n";
    // The log holds the lines of earlier managers of the same test too, so the wait is for one
    // more "serving" line than before. Waiting for the mere presence of the text would end at once
    // on a restart.
    const std::size_t served = occurrences(": serving ");
    manager.emplace(ZQ_LAUNCHD, std::vector<std::string>{}, environment(), root / "launchd.err");
    ASSERT_TRUE(ZQTest::eventually([&] { return occurrences(": serving ") > served; }));
  }

  // How often every manager of this test logged `text` so far.
  std::size_t occurrences(std::string_view text) const {
    const std::string log = ZQReadFile(root / "launchd.err").value_or("");
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  // Does nothing when no manager is held, so a test may stop or reset its manager itself and
  // TearDown can still call this. SIGTERM gives the manager the chance to stop its helpers before
  // the temporary root is removed.
  void stopManager() {
    if (!manager) return;
    manager->kill(SIGTERM);
    EXPECT_TRUE(manager->wait(30));
    manager.reset();
  }

  // Handed to the manager, the probe and zq-launchctl alike, which is what makes them meet in the
  // same temporary root.
  std::vector<std::string> environment() const { return {"ZQ_PLATFORM_ROOT=" + root.path().string()}; }

  // Runs the probe of the given bundle and strips the trailing newlines, so answers compare
  // exactly with "ok", "1" or the start of "error 4 ...". The bundle matters because the manager
  // judges the application that asks, and several tests ask from spoiled copies.
  std::string probe(const std::vector<std::string>& arguments, const fs::path& bundle = ZQ_TEST_APP) const {
    auto output = ZQTest::run(bundle / "Contents/MacOS/ZQProbe", arguments, environment()).output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  }
  // The tests read the number as follows: "0" not registered, "1" registered and served, "2"
  // waiting for approval, "3" no such plist in the bundle.
  std::string status() const { return probe({"status", plist}); }

  // The registry's record of the daemon, as its application would read it.
  ZQJson record() const {
    // A registry that does not exist yet reads as an empty object, and a daemon without an entry
    // as a null value, so a test can poll this before the first registration.
    const auto registry = ZQJSON::parse(ZQReadFile(root / "var/lib/zq/launchd/registry.json").value_or("{}"));
    return registry.contains("services") ? registry["services"].value("com.quillmere.Ventora.control", ZQJson()) : ZQJson();
  }

  // Connects as a client of the daemon. Success means that something listens, not that a helper
  // runs: the kernel queues the connection until an instance accepts it. Tests therefore read the
  // greeting to learn whether a helper took them.
  Socket connect() const {
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (root / "run/zq/xpc" / (std::string(service) + ".socket")).string();
    // The address was zeroed and one byte is held back, so the path stays terminated even if it
    // fills the field.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // On failure the local socket closes its descriptor on return and the caller gets an invalid
    // one, on which readLine() gives "".
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Socket(-1);
    return socket;
  }

  // Replaced in one step, so a helper starting meanwhile reads the old mode or the new one.
  void setHelperMode(const char* mode) const {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the rename makes it visible.
    std::ofstream(root / "helper-mode.new") << mode << "\n";
    fs::rename(root / "helper-mode.new", root / "helper-mode");
  }

  // The helper's log, one event per line.
  std::vector<ZQJson> events(const std::string& kind = "") const {
    // An empty kind returns the whole log. Before the first helper has run there is no log file,
    // the loop reads nothing and the result is empty, which tests use to show that nothing has
    // started.
    std::vector<ZQJson> result;
    std::ifstream log(root / "helper.log");
    for (std::string line; std::getline(log, line);) {
      auto event = ZQJSON::parse(line);
      if (kind.empty() || event["event"] == kind) result.push_back(std::move(event));
    }
    return result;
  }

  const fs::path app = ZQ_TEST_APP;
  ZQTest::TemporaryFolder root;
  // Declared after the root, so it is destroyed first: the process object goes before the folder
  // its manager works in.
  std::optional<ZQTest::ChildProcess> manager;
};

}  // namespace

// A running application reads its status at every sample; what it finds follows its bundle's
// information when that changes under it.
TEST(LaunchdStatus, ARunningApplicationsStatusFollowsItsBundlesInformation) {
  // Works on a private copy, since the test overwrites the bundle's Info.plist while the
  // application runs from it.
  ZQTest::TemporaryFolder root;
  const fs::path bundle = root / "Applications" / "Ventora.app";
  fs::create_directories(bundle.parent_path());
  fs::copy(ZQ_TEST_APP, bundle, fs::copy_options::recursive);
  const fs::path info = bundle / "Contents/Info.plist";
  const std::string original = ZQReadFile(info).value_or("");
  const fs::path reported = root / "status";
  ZQTest::ChildProcess application(bundle / "Contents/MacOS/ZQProbe", {"status-watch", plist, reported.string()},
                                   {"ZQ_PLATFORM_ROOT=" + root.path().string()});
  // Polls the file the watching probe writes, for up to 10 s, and compares its whole contents. A
  // file that is not there yet does not match and is simply read again.
  const auto shows = [&](const char* status) {
    return ZQTest::eventually([&] { return ZQReadFile(reported) == std::optional<std::string>(status); }, 10);
  };
  EXPECT_TRUE(shows("0")) << "its own plist, not registered";
  ASSERT_TRUE(ZQWriteFileAtomically(info, "not a property list"));
  EXPECT_TRUE(shows("3")) << "no bundle any more";
  ASSERT_TRUE(ZQWriteFileAtomically(info, original));
  EXPECT_TRUE(shows("0"));
  // The probe keeps watching until it is killed; wait() then collects it before the folder is
  // removed.
  application.kill(SIGKILL);
  application.wait();
}

// Checks how the plist's KeepAlive key is read, apart from when starts happen. It needs no manager
// and no root, so it is a plain TEST outside the fixture.
TEST(LaunchdJob, KeepAliveSaysWhichEndsStartTheDaemonAgain) {
  ZQTest::TemporaryFolder folder;
  // Builds a bundle whose daemon plist is complete except for the KeepAlive text spliced in at the
  // end of its dictionary. The program is an empty file, which load() accepts, so the cases differ
  // in that key alone.
  const auto bundleWith = [&](const std::string& name, const std::string& keepAlive) {
    ZQTest::BundleLayout layout;
    layout.files["MacOS/ZQFanControlHelper"] = "";
    layout.files[std::string("Library/LaunchDaemons/") + plist] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>Label</key><string>com.quillmere.Ventora.control</string>"
        "<key>BundleProgram</key><string>Contents/MacOS/ZQFanControlHelper</string>"
        "<key>MachServices</key><dict><key>com.quillmere.Ventora.fan-control</key><true/></dict>" +
        keepAlive + "</dict></plist>\n";
    return ZQTest::makeBundle(folder.path(), name, layout);
  };
  // These are raw wait statuses: the exit code sits in the second byte, so 3 << 8 = 768 means
  // "exited with 3", and a bare signal number means "ended by that signal".
  const int success = 0, failure = 3 << 8, killed = SIGKILL;
  // Confirms with the platform's own macros that the hand-made values mean what the cases assume.
  ASSERT_TRUE(WIFEXITED(success) && WIFEXITED(failure) && WEXITSTATUS(failure) == 3 && WIFSIGNALED(killed));
  struct Case {
    const char* what;
    std::string keepAlive;
    bool afterSuccess, afterFailure;
  };
  const Case cases[] = {
      {"no key", "", false, false},
      {"false", "<key>KeepAlive</key><false/>", false, false},
      {"true", "<key>KeepAlive</key><true/>", true, true},
      {"after a crash", "<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>", false, true},
      {"after a success", "<key>KeepAlive</key><dict><key>SuccessfulExit</key><true/></dict>", true, false},
  };
  // Counts on through both loops, so the bundles are Good0.app to Good4.app and then Bad5.app to
  // Bad8.app, and none is built over another.
  int n = 0;
  for (const auto& c : cases) {
    const auto job = ZQLaunchdJob::load(bundleWith("Good" + std::to_string(n++) + ".app", c.keepAlive), plist);
    ASSERT_TRUE(job) << c.what << ": " << job.error().message;
    EXPECT_EQ(job->keepsAliveAfter(success), c.afterSuccess) << c.what;
    EXPECT_EQ(job->keepsAliveAfter(failure), c.afterFailure) << c.what;
    EXPECT_EQ(job->keepsAliveAfter(killed), c.afterFailure) << c.what << ": a signal is a failure";
  }
  // One malformed form each: a number instead of a boolean or dictionary, an empty dictionary, a
  // string where SuccessfulExit needs a boolean, and a valid SuccessfulExit beside a second
  // condition. The last must fail as a whole; accepting it without the extra key would run the
  // daemon under other rules than its plist states.
  for (const char* bad : {"<key>KeepAlive</key><integer>1</integer>", "<key>KeepAlive</key><dict/>",
                          "<key>KeepAlive</key><dict><key>SuccessfulExit</key><string>no</string></dict>",
                          "<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/><key>PathState</key><dict/></dict>"}) {
    const auto job = ZQLaunchdJob::load(bundleWith("Bad" + std::to_string(n++) + ".app", bad), plist);
    ASSERT_FALSE(job) << bad;
    EXPECT_EQ(job.error().kind, ZQLaunchdJobError::Kind::invalid) << bad;
  }
}

// Follows one registration through the "admin" policy: pending at 2, approved to 1, unregistered
// to 0, then registered again straight to 1.
TEST_F(LaunchdMachine, RegistrationWaitsForAnAdministratorsApproval) {
  startManager("admin");
  EXPECT_EQ(status(), "0");
  EXPECT_EQ(probe({"status", "com.quillmere.Ventora.fan-control.plist"}), "3") << "no such plist in the bundle";
  // Eight characters cover "error 4 " with its closing space, so the code is compared exactly
  // while the wording of the message stays free.
  EXPECT_EQ(probe({"register", "missing.plist"}).substr(0, 8), "error 4 ");

  EXPECT_EQ(probe({"register", plist}), "2");
  EXPECT_EQ(status(), "2");
  EXPECT_FALSE(connect().valid()) << "nothing listens before approval";

  const std::vector<std::string> approve = {"approve", "--bundle", app.string()};
  // The same command line is run first under an unprivileged user id and then as root, so the user
  // is the one difference between the refusal and the approval.
  EXPECT_NE(ZQTest::runAs(65534, ZQ_LAUNCHCTL, approve, environment()).status, 0) << "only root approves";
  EXPECT_EQ(status(), "2");
  EXPECT_EQ(ZQTest::run(ZQ_LAUNCHCTL, approve, environment()).status, 0);
  EXPECT_EQ(status(), "1");
  Socket client = connect();
  // The greeting is "hello " followed by the helper's process id. Six characters show that a
  // helper answered, and other tests take the id from substr(6).
  EXPECT_EQ(client.readLine().substr(0, 6), "hello ");

  EXPECT_EQ(probe({"unregister", plist}), "ok");
  EXPECT_EQ(status(), "0");
  EXPECT_EQ(probe({"unregister", plist}), "ok") << "unregistering twice is harmless";
  EXPECT_EQ(probe({"register", plist}), "1") << "the approval is remembered";

  // The manager keeps its registry across restarts.
  stopManager();
  // Writes the same policy again and starts a second manager on the same root, so the state
  // checked next can come from nowhere but the files the first one left.
  startManager("admin");
  EXPECT_EQ(status(), "1");
  EXPECT_EQ(connect().readLine().substr(0, 6), "hello ");
}

TEST_F(LaunchdMachine, ItsFoldersHaveFixedModesWhateverTheUmaskItWasStartedWith) {
  // The manager inherits the umask at its start. With 0, a folder created with a mode of 0777
  // would really be writable by everyone, which the check for 0755 would show. The old mask is put
  // back straight after, before the test creates anything else.
  const mode_t saved = ::umask(0);
  startManager("automatic");
  ::umask(saved);
  ASSERT_EQ(probe({"register", plist}), "1");
  EXPECT_EQ(connect().readLine().substr(0, 6), "hello ");
  for (const char* folder : {"run", "run/zq", "run/zq/xpc", "var", "var/lib", "var/lib/zq", "var/lib/zq/launchd"}) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in place of a folder would show its own
    // mode and fail. The mask 07777 takes in the set-id and sticky bits too, so the mode must be
    // exactly 0755.
    ASSERT_EQ(::lstat((root / folder).c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
  }
}

TEST_F(LaunchdMachine, RegistrationTellsWhatToDoWhenNoPromptCanBeShown) {
  startManager("admin");
  ASSERT_EQ(probe({"register", plist}), "2");
  // A PATH that leads nowhere keeps the probe from finding a program to prompt with, which leaves
  // printed instructions as the way to approve. The pending registration above is what there is to
  // approve.
  const auto instructions =
      ZQTest::run(app / "Contents/MacOS/ZQProbe", {"approve-prompt"}, {"PATH=/nonexistent", "ZQ_PLATFORM_ROOT=" + root.path().string()}).output;
  EXPECT_NE(instructions.find("zq-launchctl approve --bundle '" + fs::canonical(app).string() + "'"), std::string::npos)
      << instructions;
}

TEST_F(LaunchdMachine, TheHelperStartsOnDemandWithTheListeningSocket) {
  startManager("automatic");
  EXPECT_EQ(probe({"register", plist}), "1");
  ASSERT_TRUE(events().empty()) << "nothing starts before a client connects";

  // Both clients connect before either reads, so the second is already queued while the first
  // instance starts. A manager that started one process per connection would show up below as two
  // greetings with different process ids.
  Socket first = connect(), second = connect();
  const std::string greeting = first.readLine();
  ASSERT_EQ(greeting.substr(0, 6), "hello ");
  EXPECT_EQ(second.readLine(), greeting) << "one instance serves both";
  const auto starts = events("start");
  ASSERT_EQ(starts.size(), 1u);
  const ZQJson& start = starts[0];
  EXPECT_EQ(start["uid"], 0);
  EXPECT_EQ(start["argc"], 1) << "no arguments";
  EXPECT_EQ(start["cwd"], "/");
  // The helper reports one descriptor handed to it, and the next check shows that descriptor 3,
  // the first after the standard three, is the listening socket. Another descriptor inherited from
  // the manager would raise the count.
  EXPECT_EQ(start["fds"], 1);
  EXPECT_EQ(start["fd3Listens"], true);
  EXPECT_EQ(start["maskEmpty"], true);
  EXPECT_EQ(start["stdinIsNull"], true);
  // Ties the greeting to the logged start: the process that serves the clients is the one the
  // manager started.
  EXPECT_EQ(greeting, "hello " + std::to_string(start["pid"].get<int>()));

  // The helper exits normally once its clients are gone, and is not restarted for nobody.
  { Socket gone = std::move(first); }
  { Socket gone = std::move(second); }
  ASSERT_TRUE(ZQTest::eventually([&] { return events("exit").size() == 1; }));
  // Longer than the plist's 1 s throttle, so a restart that was merely being held back would have
  // happened by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(events("start").size(), 1u);

  // The next client starts a new instance.
  EXPECT_EQ(connect().readLine().substr(0, 6), "hello ");
  EXPECT_EQ(events("start").size(), 2u);
}

// The client stays connected but is not served, since each run exits at once. Its waiting is what
// asks for the next start, and the throttle is what spaces the starts.
TEST_F(LaunchdMachine, AHelperThatExitsAtOnceIsRestartedOnlyAtTheThrottleInterval) {
  startManager("automatic");
  setHelperMode("exit");
  ASSERT_EQ(probe({"register", plist}), "1");
  {
    Socket waiting = connect();
    ASSERT_TRUE(waiting.valid());
    ASSERT_TRUE(ZQTest::eventually([&] { return events("start").size() >= 3; }, 15));
  }
  // Ends the restarts before the log is read. The result is not checked, as the test is about the
  // gaps between the starts already logged.
  probe({"unregister", plist});
  const auto starts = events("start");
  for (std::size_t i = 1; i < starts.size(); ++i)
    EXPECT_GE(starts[i]["forkedAt"].get<double>() - starts[i - 1]["forkedAt"].get<double>(), minimumGap)
        << "starts " << i - 1 << " and " << i << " are closer than the plist's 1 s throttle";
}

TEST_F(LaunchdMachine, AHelperThatCrashesIsStartedAgainWithNobodyWaitingButOneThatExitsNormallyIsNot) {
  startManager("automatic");
  ASSERT_EQ(probe({"register", plist}), "1");
  // Compares with >= because polling may first look after a further start has been logged. Exact
  // counts are checked separately, after a pause in which nothing should start.
  const auto started = [&](std::size_t count) {
    return ZQTest::eventually([&] { return events("start").size() >= count; }, 10);
  };
  {
    // The block closes this client right after its helper is killed, so the restart that follows
    // cannot be put down to somebody waiting.
    Socket client = connect();
    const std::string greeting = client.readLine();
    ASSERT_EQ(greeting.substr(0, 6), "hello ");
    ::kill(std::stoi(greeting.substr(6)), SIGKILL);
  }
  ASSERT_TRUE(started(2)) << "a killed helper is started again with no client waiting";
  EXPECT_EQ(events("start")[1]["fds"], 1) << "with its listening socket";

  // A helper that keeps failing (status 3) is started again every throttle interval, no sooner.
  setHelperMode("fail");
  ::kill(events("start")[1]["pid"].get<int>(), SIGKILL);
  // Two runs so far; the mode was changed before the second was killed, so the third, fourth and
  // fifth starts are those of failing helpers.
  ASSERT_TRUE(started(5));
  // An exit with status 0 is the end of it, until a client connects.
  setHelperMode("exit");
  // The failing run before it still asks for one more start, and that sixth run is the one that
  // exits with 0.
  ASSERT_TRUE(started(6));
  // More than two throttle intervals, so a seventh start would be in the log if a normal exit
  // still led to one.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const auto starts = events("start");
  EXPECT_EQ(starts.size(), 6u);
  for (std::size_t i = 2; i < starts.size(); ++i)
    EXPECT_GE(starts[i]["forkedAt"].get<double>() - starts[i - 1]["forkedAt"].get<double>(), minimumGap)
        << "starts " << i - 1 << " and " << i << " are closer than the plist's 1 s throttle";

  // Unregistering stops it for good: nothing is kept alive that is no longer registered.
  setHelperMode("serve");
  Socket client = connect();
  ASSERT_EQ(client.readLine().substr(0, 6), "hello ");
  EXPECT_EQ(probe({"unregister", plist}), "ok");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The seventh start is the one made for the client above. Unregistering stops that helper with
  // its client still connected, and neither the stop nor the client may lead to an eighth.
  EXPECT_EQ(events("start").size(), 7u);
}

// A daemon kept alive after a crash also starts when the manager starts (its last run may have ended
// unseen, with the manager), and a start its checks refuse is tried again every throttle interval while
// its last run asks to be kept alive: the daemon runs within an interval of its bundle's mending, with
// nobody connecting. Each refusal is logged once, and the registry says why for its application. A run
// that ended normally asks for nothing more.
TEST_F(LaunchdMachine, ARefusedStartIsTriedAgainWhileTheLastRunAsksToBeKeptAlive) {
  startManager("automatic");
  // The copies must lie where the manager agrees to run programs as root. Otherwise each case
  // would be refused for its location and not for what it spoils.
  ZQTest::TemporaryFolder folder(ZQTest::safeParentFolder());
  const fs::path info = "Contents/Info.plist";
  struct Case {
    const char* what;
    // Runs after `spoil`, so the bundle is already unfit when the run ends and the manager's first
    // attempt at a new start meets the refusal.
    std::function<void(Socket&, pid_t)> end;  // the run that the refused start follows
    std::function<void(const fs::path&)> spoil, mend;
    const char* refusal;
    bool startsAgain;
  };
  const auto killed = [](Socket&, pid_t helper) { ::kill(helper, SIGKILL); };
  const Case cases[] = {
      {"killed; its bundle moved away", killed, [](const fs::path& b) { fs::rename(b, b.string() + ".away"); },
       [](const fs::path& b) { fs::rename(b.string() + ".away", b); }, "missing", true},
      {"killed with the manager; a sealed file changed",
       [this](Socket&, pid_t helper) {
         // Held still, the manager sees nothing end; killed, it tells its daemon nothing.
         manager->kill(SIGSTOP);
         ::kill(helper, SIGKILL);
         // SIGKILL takes effect on a stopped process too, so the manager never runs again to
         // notice its helper's death. The wait collects it before startManager() replaces the
         // process object.
         manager->kill(SIGKILL);
         manager->wait(10);
         startManager("automatic");
       },
       [&](const fs::path& b) {
         // The copy shares its files' inodes with the build tree, so the file is removed first and
         // a new one written; writing in place would change the original application. The added
         // newline alters the bytes the seal covers.
         fs::remove(b / info);
         std::ofstream(b / info) << ZQReadFile(app / info).value_or("") << "\n";
       },
       [&](const fs::path& b) {
         fs::remove(b / info);
         // Links the untouched original back in, which restores exactly the contents that were
         // sealed.
         fs::create_hard_link(app / info, b / info);
       },
       "signature", true},
      {"killed; its programs' folder writable by its group", killed,
       [](const fs::path& b) { ::chmod((b / "Contents/MacOS").c_str(), 0775); },
       [](const fs::path& b) { ::chmod((b / "Contents/MacOS").c_str(), 0755); }, "unsafe", true},
      {"ended normally; its bundle moved away, then a client connected",
       [this](Socket& client, pid_t helper) {
         { Socket gone = std::move(client); }
         // The run must have ended normally before the next client comes, or that client could
         // reach the old helper. Matching the process id keeps the exits of earlier cases from
         // counting.
         ASSERT_TRUE(ZQTest::eventually([&] { return !events("exit").empty() && events("exit").back()["pid"] == helper; }));
       },
       [](const fs::path& b) { fs::rename(b, b.string() + ".away"); },
       [](const fs::path& b) { fs::rename(b.string() + ".away", b); }, "missing", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path bundle = folder.path() / ("Copy" + std::to_string(n++) + ".app");
    // Hard links save copying the executables. Folders are still created anew, so a case may
    // change a folder's mode or rename the bundle without touching the build tree.
    fs::copy(app, bundle, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    ASSERT_EQ(probe({"register", plist}, bundle), "1");
    Socket client = connect();
    const std::string greeting = client.readLine();
    ASSERT_EQ(greeting.substr(0, 6), "hello ");
    const pid_t helper = std::stoi(greeting.substr(6));

    // Counted before anything is spoiled, so the first refusal cannot slip in ahead of the count.
    // The log runs on across the managers, which keeps the number valid in the case that replaces
    // the manager.
    const std::size_t refusals = occurrences("not started");
    c.spoil(bundle);
    c.end(client, helper);
    // An ASSERT inside the lambdas or startManager() leaves just that function, so a failure there
    // has to be picked up here for the test to stop.
    ASSERT_FALSE(HasFatalFailure());
    if (!c.startsAgain) {
      // After a normal end nothing but a client asks for a start, so this connection provokes the
      // refusal the next lines wait for. The manager closes it without a greeting, which reads as
      // "".
      EXPECT_EQ(connect().readLine(), "") << "a client is turned away";
    }
    ASSERT_TRUE(ZQTest::eventually([&] { return occurrences("not started") > refusals; }, 5)) << "a start was refused";
    const std::size_t starts = events("start").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // three more intervals of the plist's 1 s
    // The failed retries during the pause must add no line: with 4 refusals logged before the
    // case, the count has to be 5 here, not 8.
    EXPECT_EQ(occurrences("not started"), refusals + 1) << "the refusal is logged once";
    EXPECT_EQ(record().value("refusal", ""), c.refusal);
    EXPECT_EQ(events("start").size(), starts);

    c.mend(bundle);
    if (c.startsAgain) {
      // Tries come once a second, so 3 s leaves room for the next one after the mending.
      EXPECT_TRUE(ZQTest::eventually([&] { return events("start").size() > starts; }, 3)) << "started with nobody connecting";
      // The manager saves the registry after the fork, so the program may say it started first.
      EXPECT_TRUE(ZQTest::eventually([&] { return !record().contains("refusal"); }, 3)) << "the refusal is cleared";
    } else {
      // The counterpart of the wait above: the bundle is whole again and more than two intervals
      // pass, yet the count has to stay where it was.
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      EXPECT_EQ(events("start").size(), starts) << "nothing asks for a start";
    }
    // The next case registers the same label and service from another copy, so each one starts
    // from an unregistered daemon.
    EXPECT_EQ(probe({"unregister", plist}, bundle), "ok");
  }
}

TEST_F(LaunchdMachine, StoppingSendsSIGTERMThenSIGKILL) {
  startManager("automatic");
  ASSERT_EQ(probe({"register", plist}), "1");
  Socket client = connect();
  ASSERT_EQ(client.readLine().substr(0, 6), "hello ");
  EXPECT_EQ(probe({"unregister", plist}), "ok");
  // Read without polling on purpose: the term event must already be in the log when the probe
  // prints "ok".
  EXPECT_EQ(events("term").size(), 1u) << "the completion comes after the helper has stopped";
  EXPECT_EQ(client.readLine(), "");
  EXPECT_FALSE(fs::exists(root / "run/zq/xpc" / (std::string(service) + ".socket")));

  // A helper that ignores SIGTERM is killed after the plist's exit time-out (2 s).
  setHelperMode("ignore-term");
  ASSERT_EQ(probe({"register", plist}), "1");
  Socket stubborn = connect();
  const std::string greeting = stubborn.readLine();
  ASSERT_EQ(greeting.substr(0, 6), "hello ");
  const pid_t pid = std::stoi(greeting.substr(6));
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(probe({"unregister", plist}), "ok");
  // The 2 s exit time-out with 100 ms of allowance. A manager that sent SIGKILL at once would
  // answer far sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(1900));
  // Signal 0 merely asks whether the process exists. A killed process that its parent has not
  // collected still exists, so this also shows that the manager reaped it.
  EXPECT_NE(::kill(pid, 0), 0);
  // Still the one event from the first helper; the stubborn one logs no "term".
  EXPECT_EQ(events("term").size(), 1u);
}

TEST_F(LaunchdMachine, ShuttingDownStopsTheHelpers) {
  startManager("automatic");
  ASSERT_EQ(probe({"register", plist}), "1");
  Socket client = connect();
  ASSERT_EQ(client.readLine().substr(0, 6), "hello ");
  // Does by hand what stopManager() does, because the exit status is needed here. The reset below
  // leaves TearDown nothing to stop.
  manager->kill(SIGTERM);
  const auto status = manager->wait(30);
  manager.reset();
  ASSERT_TRUE(status);
  // Shutting down on SIGTERM has to be an orderly exit with status 0; death by the signal itself
  // would fail WIFEXITED.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(events("term").size(), 1u);
}

TEST_F(LaunchdMachine, OneManagerPerPlatformRoot) {
  startManager("automatic");
  // Shares the first manager's root but not its log file, so the fixture's counts still speak of
  // the first one alone.
  ZQTest::ChildProcess second(ZQ_LAUNCHD, {}, environment());
  const auto status = second.wait(10);
  ASSERT_TRUE(status);
  // The second must give up by itself with a failure status. The registration that follows shows
  // that its attempt did not take the first one's socket away.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
  EXPECT_EQ(probe({"register", plist}), "1") << "the first one still serves";
}

TEST_F(LaunchdMachine, ProgramsThatAreNotGuardedByRootOrNotValidlySealedNeverRun) {
  startManager("automatic");
  ZQTest::TemporaryFolder safe(ZQTest::safeParentFolder()), anyoneWrites(ZQTest::safeParentFolder());
  ::chmod(anyoneWrites.path().c_str(), 01777);  // sticky, like /tmp: still no place for root's programs
  // Full copies, without the hard links used in other tests: the changes of owner and mode and the
  // appended byte act on the files themselves and would otherwise reach the build tree.
  const auto copy = [](const fs::path& folder, const char* name) {
    const fs::path bundle = folder / name;
    fs::copy(ZQ_TEST_APP, bundle, fs::copy_options::recursive);
    return bundle;
  };
  const fs::path inOpenFolder = copy(anyoneWrites.path(), "Open.app");
  const fs::path groupWritable = copy(safe.path(), "GroupWritable.app");
  ::chmod((groupWritable / "Contents/MacOS").c_str(), 0775);
  const fs::path foreignOwner = copy(safe.path(), "ForeignOwner.app");
  ASSERT_EQ(::chown((foreignOwner / "Contents/MacOS/ZQFanControlHelper").c_str(), 65534, 65534), 0);
  const fs::path tampered = copy(safe.path(), "Tampered.app");
  // One more newline leaves the property list's meaning alone but no longer matches the seal, so
  // this case is about the seal and not about a malformed plist.
  std::ofstream(tampered / "Contents/Library/LaunchDaemons" / plist, std::ios::app) << "\n";

  // Error 3 is expected where owners or modes let somebody other than root change the program, and
  // error 2 where the contents differ from the seal. In each case the status must stay 0, so a
  // refused registration leaves nothing behind.
  for (const auto& [bundle, code] : {std::pair{inOpenFolder, "3"}, std::pair{groupWritable, "3"},
                                     std::pair{foreignOwner, "3"}, std::pair{tampered, "2"}}) {
    EXPECT_EQ(probe({"register", plist}, bundle).substr(0, 8), std::string("error ") + code + " ") << bundle;
    EXPECT_EQ(probe({"status", plist}, bundle), "0") << bundle;
  }

  // Registered while safe, made unsafe before the first client: the client is turned away.
  const fs::path later = copy(safe.path(), "Later.app");
  ASSERT_EQ(probe({"register", plist}, later), "1");
  ::chmod((later / "Contents/MacOS/ZQFanControlHelper").c_str(), 0777);
  // The connection succeeds because the socket has been listening since registration. The checks
  // are made again when a start is due, and their refusal shows as a close without a greeting and
  // no start event.
  Socket client = connect();
  ASSERT_TRUE(client.valid());
  EXPECT_EQ(client.readLine(), "");
  EXPECT_TRUE(events("start").empty());
  ::chmod((later / "Contents/MacOS/ZQFanControlHelper").c_str(), 0755);
}

TEST_F(LaunchdMachine, HostileBundlesAndRequestsAreAnsweredAndTheManagerCarriesOn) {
  startManager("automatic");
  // Copies share the executables' inodes; every spoiled file is replaced, never written through.
  ZQTest::TemporaryFolder folder(ZQTest::safeParentFolder());
  const std::string registration = std::string(R"({"op":"register","plist":")") + plist + "\"}";
  // Makes a linked copy and spoils it. The calls sit in the initializer of the case table, so all
  // the copies exist before the first request is sent.
  const auto copy = [&](const char* name, const std::function<void(const fs::path&)>& spoil) {
    const fs::path bundle = folder / name;
    fs::copy(app, bundle, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    spoil(bundle);
    return bundle;
  };
  const auto replace = [](const fs::path& file, const std::string& contents) {
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << contents;
  };
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
  // manager that opened it like a plain file would stop answering everybody.
  const auto fifo = [](const fs::path& file) {
    fs::remove(file);
    ZQTest::makeFIFO(file);
  };
  const fs::path launchPlist = fs::path("Contents/Library/LaunchDaemons") / plist;
  struct Case {
    const char* what;
    fs::path bundle;
    std::string request;
    int code;
  };
  const Case cases[] = {
      {"an Info.plist that is a FIFO", copy("InfoFIFO.app", [&](const fs::path& b) { fifo(b / "Contents/Info.plist"); }),
       registration, SMAppServiceErrorNotPermitted},
      {"an XML Info.plist 300000 levels deep",
       copy("InfoXML.app", [&](const fs::path& b) { replace(b / "Contents/Info.plist", ZQTest::nestedXMLPropertyList(300000)); }),
       registration, SMAppServiceErrorNotPermitted},
      {"a binary Info.plist 300000 levels deep",
       copy("InfoBinary.app", [&](const fs::path& b) { replace(b / "Contents/Info.plist", ZQTest::nestedBinaryPropertyList(300000)); }),
       registration, SMAppServiceErrorNotPermitted},
      {"a seal 200000 levels deep",
       copy("Seal.app", [&](const fs::path& b) { ZQTest::deepenSeal(b / "Contents/_CodeSignature/ZQProbe.seal"); }),
       registration, SMAppServiceErrorNotPermitted},
      {"a seal padded with millions of empty objects",
       copy("WideSeal.app", [&](const fs::path& b) { ZQTest::widenSeal(b / "Contents/_CodeSignature/ZQProbe.seal"); }),
       registration, SMAppServiceErrorNotPermitted},
      {"a daemon far larger than any real executable (not hashed: refused at once)",
       copy("HugeDaemon.app",
            [&](const fs::path& b) {
              const fs::path program = b / "Contents/MacOS/ZQFanControlHelper";
              replace(program, "");
              // Extends the empty file to 64 GiB without writing data, so a file system with
              // sparse files stores next to nothing. Hashing it would still mean reading all 64
              // GiB. The new file also needs its execute permission set again.
              fs::resize_file(program, 64ull << 30);
              ::chmod(program.c_str(), 0755);
            }),
       registration, SMAppServiceErrorInvalidSignature},
      {"a launch-daemon plist that is a FIFO", copy("PlistFIFO.app", [&](const fs::path& b) { fifo(b / launchPlist); }),
       registration, SMAppServiceErrorPlistNotFound},
      {"a launch-daemon plist 300000 levels deep",
       copy("PlistXML.app", [&](const fs::path& b) { replace(b / launchPlist, ZQTest::nestedXMLPropertyList(300000)); }),
       registration, SMAppServiceErrorInvalidPlist},
      {"a request nested 30000 levels deep", app,
       R"({"op":"register","plist":)" + ZQTest::nestedJSONArrays(30000) + "}", SMAppServiceErrorInternalFailure},
  };
  for (const auto& c : cases) {
    const std::string answer = probe({"raw", c.request}, c.bundle);
    // Stays null when the answer is not valid JSON, so the comparison below fails and prints the
    // answer instead of an exception ending the whole test.
    ZQJson code;
    try {
      code = ZQJSON::parse(answer)["error"]["code"];
    } catch (const ZQDecodingError&) {
    }
    EXPECT_EQ(code, c.code) << c.what << ": " << answer;
    // A wait of 0 s returns at once and has no status while the process still runs. Checking after
    // each request names the case that brought the manager down.
    ASSERT_FALSE(manager->wait(0)) << "the manager ended after " << c.what;
  }
  EXPECT_EQ(probe({"register", plist}), "1") << "and it still serves the genuine application";
  EXPECT_EQ(probe({"unregister", plist}), "ok");
}

TEST_F(LaunchdMachine, OnlyTheCodeThatWasCheckedCanSpeakThroughItsConnection) {
  startManager("automatic");
  ASSERT_EQ(probe({"register", plist}), "1");
  // A program connects and runs the sealed probe in the connecting process. Either a child that
  // shares the socket asks to unregister the probe's daemon once the probe runs, or the connecting
  // process wrote that request itself before the exec (its bytes then carry the pid the manager
  // checks). The manager, held still meanwhile, looks at the connection only after the probe runs.
  const std::string request = ZQJSON::dump({{"op", "unregister"}, {"plist", plist}});
  // "fork" is the program's plain form and just labels the output file; the other mode is passed
  // on as its first argument.
  for (const std::string mode : {"fork", "--write-first"}) {
    manager->kill(SIGSTOP);
    const fs::path out = root / ("impostor" + mode + ".out");
    std::vector<std::string> arguments = {out.string(), (root / "run/zq/launchd.socket").string(), "line", request,
                                          (app / "Contents/MacOS/ZQProbe").string(), "linger"};
    if (mode != "fork") arguments.insert(arguments.begin(), mode);
    ZQTest::ChildProcess impostor(ZQ_TEST_IMPOSTOR, arguments, environment());
    // Kept in a variable so that the manager is resumed before the ASSERT can leave the test. A
    // manager still stopped would not act on the SIGTERM from TearDown.
    const bool speaking = ZQTest::eventually([&] { return !ZQTest::readLines(out).empty(); }, 30);
    manager->kill(SIGCONT);
    ASSERT_TRUE(speaking) << mode;
    ASSERT_TRUE(ZQTest::eventually([&] { return ZQTest::readLines(out).size() >= 2; }, 30)) << mode;
    // "closed" directly after "speaking" means that the connection ended without a reply. The
    // status check then shows that the request had no effect either.
    EXPECT_EQ(ZQTest::readLines(out), (std::vector<std::string>{"speaking", "closed"}))
        << mode << ": the manager answered a request the checked code never wrote";
    EXPECT_EQ(status(), "1") << mode;
  }
  EXPECT_EQ(probe({"unregister", plist}), "ok") << "the genuine application is still served";
}

TEST_F(LaunchdMachine, OnlyTheConsoleUserOrRootRegistersAndUnregisters) {
  startManager("automatic");
  ASSERT_EQ(probe({"register", plist}), "1");
  const fs::path executable = app / "Contents/MacOS/ZQProbe";
  // Runs the genuine probe under another user id, so the application passes its checks and the
  // user is what decides. Only the first line of the output is kept.
  const auto asUser = [&](const char* call) {
    auto output = ZQTest::runAs(4242, executable, {call, plist}, environment()).output;
    return output.substr(0, output.find('\n'));
  };
  // The genuine application, run by a user who is not at the console.
  EXPECT_EQ(asUser("unregister").substr(0, 8), "error 6 ");
  EXPECT_EQ(status(), "1");
  EXPECT_EQ(asUser("register").substr(0, 8), "error 6 ");
  // The same user at the console.
  fs::create_directories(root / "etc/zq");
  std::ofstream(root / "etc/zq/console-user") << "4242\n";
  // Sets mode 0644 explicitly, whatever the umask of the test run: all may read who is at the
  // console, root alone may change it.
  fs::permissions(root / "etc/zq/console-user", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(asUser("unregister"), "ok");
  EXPECT_EQ(status(), "0");
}

TEST_F(LaunchdMachine, OneUsersSilentConnectionsDoNotLockOutAnothersRequests) {
  startManager("automatic");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (root / "run/zq/launchd.socket").string();
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Two pipes keep the processes in step: the child reports on `ready` once it holds its
  // connections, and the parent releases it by closing `done`. Close-on-exec keeps the ends out of
  // the probes run meanwhile.
  int ready[2], done[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  // The child closes its own copy of the write end of `done`, since its final read would otherwise
  // never see the end of the pipe. It leaves through _exit, so the fixture's destructors do not
  // run twice and remove the root under the parent.
  if (child == 0) {
    ::close(done[1]);
    // The group goes first: once the user id is no longer root's, the process may not change its
    // group any more.
    if (::setgid(4242) != 0 || ::setuid(4242) != 0) ::_exit(1);
    // The descriptors are left open on purpose. They stay connected and silent until the child
    // exits.
    for (int i = 0; i < 200; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    }
    [[maybe_unused]] auto ignored = ::write(ready[1], "r", 1);
    char byte;
    ignored = ::read(done[0], &byte, 1);  // silent until the test is done
    ::_exit(0);
  }
  ::close(done[0]);
  ::close(ready[1]);
  char byte;
  // If the child fails early, its end of the pipe closes and the read returns 0, because the
  // parent has closed its own write end above. The test then fails here instead of hanging.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(probe({"register", plist}), "1");
  EXPECT_EQ(status(), "1");
  ::close(done[1]);
  ::close(ready[0]);
  int childStatus = 0;
  ::waitpid(child, &childStatus, 0);
  // Exit status 1 stands for a failed change of user and 2 for a refused connection. Without this
  // check the test could pass with fewer connections than intended.
  EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) << "every silent connection was made";
}

// A registry found damaged when the manager starts is kept aside, and the last good copy the manager
// keeps beside it is used: the daemon registered there is served and, kept alive, started at once.
// When the copy is damaged too, nothing is registered, the registry says its registrations were lost,
// and a registration brings the daemon back.
TEST_F(LaunchdMachine, ADamagedRegistryIsKeptAsideAndItsLastGoodCopyUsed) {
  const fs::path folder = root / "var/lib/zq/launchd";
  const fs::path registry = folder / "registry.json", copy = folder / "registry.last-good.json";
  struct Case {
    const char* what;
    std::function<void()> damage;
    bool recovered;
  };
  const auto write = [](const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::trunc) << text; };
  // Keeps the first 40 bytes, so the file still begins like a registry but breaks off in the
  // middle.
  const auto cut = [&](const fs::path& file) { write(file, ZQReadFile(file).value_or("").substr(0, 40)); };
  const Case cases[] = {
      {"emptied", [&] { write(registry, ""); }, true},
      {"cut short", [&] { cut(registry); }, true},
      {"random bytes", [&] { write(registry, std::string("\x93\x01\xfe{\"services\":\x7f", 16)); }, true},
      {"removed", [&] { fs::remove(registry); }, true},
      {"cut short with its copy", [&] { cut(registry); cut(copy); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startManager("automatic");
    ASSERT_EQ(probe({"register", plist}), "1");
    const std::size_t starts = events("start").size();
    // The damage is done with no manager running, so none can write a good registry over it before
    // the next start reads it.
    stopManager();
    ASSERT_TRUE(fs::exists(copy));
    const std::string before = ZQReadFile(registry).value_or("");
    c.damage();
    // Has no value in the "removed" case. The comparison below then demands that no file was put
    // aside, which is why a leftover from the previous case is deleted next.
    const auto damaged = ZQReadFile(registry);
    fs::remove(folder / "registry.damaged.json");

    // Both messages are counted before the start and checked together after it, so a recovered
    // registry must not be reported as lost, nor a lost one as recovered.
    const std::size_t used = occurrences("using its last good copy"), lost = occurrences("is damaged too");
    startManager("automatic");
    EXPECT_EQ(occurrences("using its last good copy"), used + (c.recovered ? 1 : 0));
    EXPECT_EQ(occurrences("is damaged too"), lost + (c.recovered ? 0 : 1));
    EXPECT_EQ(ZQReadFile(folder / "registry.damaged.json"), damaged) << "kept aside as it was found";
    if (c.recovered) {
      EXPECT_EQ(status(), "1");
      // Compared byte for byte with the registry as it was before the damage, so the next start
      // finds a good file again.
      EXPECT_EQ(ZQReadFile(registry), before) << "the copy written back";
      EXPECT_TRUE(ZQTest::eventually([&] { return events("start").size() > starts; }, 10)) << "kept alive: started at once";
      EXPECT_EQ(connect().readLine().substr(0, 6), "hello ");
    } else {
      EXPECT_EQ(status(), "0");
      // The mark lets an application tell lost registrations from a daemon that was never
      // registered; the status is 0 in both cases. A new registration must clear it.
      EXPECT_EQ(ZQJSON::parse(ZQReadFile(registry).value_or("{}")).value("lost", false), true);
      ASSERT_EQ(probe({"register", plist}), "1");
      EXPECT_EQ(ZQJSON::parse(ZQReadFile(registry).value_or("{}")).value("lost", false), false);
    }
    // Leaves the registry without the daemon and no manager running, which is how the next case
    // expects to begin.
    probe({"unregister", plist});
    stopManager();
  }
}
