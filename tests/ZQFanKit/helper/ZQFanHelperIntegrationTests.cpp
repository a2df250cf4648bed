// The helper end to end, as on a machine: the simulated Mac, the launch-daemon manager with the
// sealed test application registered and approved, the helper started on the first connection, and
// clients that are the application's main executable running as the console user (uid 65534).

#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "SecCode.h"
#include "ZQBase64.h"
#include "ZQFanControlSession.h"
#include "ZQFanError.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanLocalization.h"
#include "ZQFanModels.h"
#include "ZQFileIO.h"
#include "ZQJSONCoding.h"
#include "ZQHelperMachine.h"
#include "ZQHostileInput.h"
#include "ZQProtocolDocument.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using ZQTest::HelperMachine;
using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
using ZQTest::Process;
constexpr uid_t consoleUID = HelperMachine::consoleUser;

// A reply's text, whatever language the helper answered in, and a catalog text, both in ours.
std::string ours(const ZQJson& text) { return text.is_string() ? ZQFanLocalization::localizedSource(text.get<std::string>()) : "<none>"; }
std::string ours(ZQFanError::Kind kind) { return ZQFanError(kind).errorDescription(); }
std::string ours(std::string_view source) { return ZQFanLocalization::string(source); }

class OnAMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto reason = HelperMachine::unsupportedReason(ZQ_HELPER_TEST_APP)) GTEST_SKIP() << *reason;
    try {
      machine.emplace(ZQ_HELPER_TEST_APP, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD);
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
    EXPECT_FALSE(machine->helperPID()) << "nothing starts the helper before a client connects";
  }

  Process& start(const std::vector<std::string>& steps, uid_t uid = consoleUID, const fs::path& executable = {}) {
    return machine->startClient(steps, uid, executable);
  }
  // Waits for the client's `count`th line.
  ZQJson line(const Process& process, std::size_t count = 1, double seconds = 30) {
    EXPECT_TRUE(ZQTest::eventually([&] { return process.lines().size() >= count; }, seconds)) << process.errors();
    const auto lines = process.lines();
    return lines.size() >= count ? lines[count - 1] : ZQJson();
  }
  bool anyForced() const { return machine->anyFanForced(); }
  bool allAtMaximum() const { return machine->allFansAtMaximum(); }
  // The helper's note names no fan (it keeps the file, as the room for the next one).
  bool noteNamesNoFans() const {
    const auto text = ZQReadFile(machine->takeoverRecord());
    if (!text) return !fs::exists(machine->takeoverRecord());
    try {
      const auto note = ZQJSON::parse(*text);
      return note.at("fans").empty() && note.at("testMode") == false;
    } catch (const std::exception&) {
      return false;
    }
  }

  std::optional<HelperMachine> machine;
};

}  // namespace

TEST_F(OnAMachine, TheConsoleUsersApplicationTakesTheFansAndTheyComeBackWhenItDies) {
  auto& owner = start({"apply:maximum", "hold"});
  EXPECT_TRUE(line(owner)["reply"].is_null()) << line(owner);
  ASSERT_TRUE(machine->helperPID()) << "the first connection started the helper";
  EXPECT_TRUE(ZQTest::eventually([&] { return allAtMaximum(); }, 30)) << "the fans ramp to their maximum";

  auto& other = start({"apply:manual:50", "heartbeat"});
  EXPECT_EQ(ours(line(other)["reply"]), ours(ZQFanError::conflict));
  EXPECT_EQ(line(other, 2)["mode"], "system");
  ASSERT_TRUE(other.wait(30));

  owner.kill(SIGKILL);
  EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, HelperMachine::handBackAtOnce)) << "handed back at once";
  EXPECT_TRUE(ZQTest::eventually([&] { return !machine->helperPID(); }, 10)) << "the helper leaves with its last client";
  // The manager reports only abnormal ends: a non-zero status or a signal.
  const auto log = machine->managerLog();
  EXPECT_EQ(log.find("exited with status"), std::string::npos) << log;
  EXPECT_EQ(log.find("ended by signal"), std::string::npos) << log;
}

TEST_F(OnAMachine, AnOwnerThatStopsBeatingLosesControlAfterTenSeconds) {
  auto& owner = start({"apply:custom", "hold"});
  ASSERT_TRUE(line(owner)["reply"].is_null()) << line(owner);
  ASSERT_TRUE(ZQTest::eventually([&] { return anyForced(); }, 10));
  // Stopped as soon as a heartbeat was answered, so that its last heartbeat is known.
  const auto beats = owner.lines().size();
  ASSERT_TRUE(ZQTest::eventually([&] { return owner.lines().size() > beats; }, 10)) << "the owner beats";
  const auto lastBeat = Clock::now();
  owner.kill(SIGSTOP);
  const auto before = owner.lines().size();
  const double timeout = ZQFanControlSession::heartbeatTimeout;
  EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, timeout + 5)) << "released by the watchdog";
  const double held = secondsSince(lastBeat);
  std::printf("control ended %.3f s after the owner's last heartbeat\n", held);
  // The answer is seen a moment after the helper took the heartbeat; the owner's own interval between
  // two heartbeats (2 s) covers that, so a release before the watchdog's time shows.
  EXPECT_GT(held, timeout - 2) << "control ended before ten seconds without a heartbeat had passed";

  owner.kill(SIGCONT);
  std::optional<ZQJson> answer;
  EXPECT_TRUE(ZQTest::eventually([&] {
    const auto lines = owner.lines();
    for (auto i = before; i < lines.size(); ++i)
      if (lines[i]["mode"] == "system") answer = lines[i];
    return answer.has_value();
  })) << "the next heartbeat says control has ended";
  if (answer) {
    EXPECT_EQ(ours((*answer)["error"]), ours(std::string_view("风扇控制连接中断，已交还系统调速。")));
  }
}

TEST_F(OnAMachine, OnlyTheConsoleUsersSignedApplicationIsAdmitted) {
  const auto requirement = ZQFanHelperIdentity::serverRequirement(ZQ_HELPER_TEST_APP);
  ASSERT_TRUE(requirement);
  // A copy whose executable was changed after sealing, in a folder only root can write.
  ZQTest::TemporaryFolder folder(ZQTest::safeParentFolder());
  const auto modified = folder / "Modified.app";
  fs::copy(ZQ_HELPER_TEST_APP, modified, fs::copy_options::recursive);
  std::ofstream(modified / "Contents/MacOS/ZQHelperTestClient", std::ios::app) << '\0';

  struct Case {
    const char* what;
    uid_t uid;
    fs::path executable;
  };
  const Case cases[] = {
      {"another user", 1000, {}},
      {"root", 0, {}},
      {"an unsigned copy", consoleUID, ZQ_HELPER_TEST_CLIENT},
      {"a modified copy", consoleUID, modified / "Contents/MacOS/ZQHelperTestClient"},
  };
  for (const auto& c : cases) {
    auto& refused = start({"--helper=" + *requirement, "apply:maximum"}, c.uid, c.executable);
    EXPECT_EQ(line(refused)["failed"], 4099) << c.what << " is refused: " << line(refused);
  }
  EXPECT_FALSE(anyForced());

  auto& admitted = start({"apply:maximum"});
  EXPECT_TRUE(line(admitted)["reply"].is_null()) << line(admitted);
}

TEST_F(OnAMachine, ARequestOverSixteenKilobytesIsInvalid) {
  auto& client = start({"apply:size:16385", "apply:size:16384", "restore"});
  EXPECT_EQ(ours(line(client)["reply"]), ours(ZQFanError::invalidRequest));
  EXPECT_TRUE(line(client, 2)["reply"].is_null()) << line(client, 2);
  EXPECT_TRUE(line(client, 3)["reply"].is_null()) << line(client, 3);
  EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, 5));
}

TEST_F(OnAMachine, APeerWithAHostileSealIsRefusedAndTheHelperCarriesOn) {
  const auto requirement = ZQFanHelperIdentity::serverRequirement(ZQ_HELPER_TEST_APP);
  ASSERT_TRUE(requirement);
  auto& owner = start({"apply:maximum", "hold"});
  EXPECT_TRUE(line(owner)["reply"].is_null()) << line(owner);
  const auto helper = machine->helperPID();
  ASSERT_TRUE(helper);
  ASSERT_TRUE(ZQTest::eventually([&] { return allAtMaximum(); }, 30)) << "the fans ramp to their maximum";

  // A copy whose seal nests 200,000 arrays in its code directory, checked when it connects.
  ZQTest::TemporaryFolder folder(ZQTest::safeParentFolder());
  const auto deep = folder / "Deep.app";
  fs::copy(ZQ_HELPER_TEST_APP, deep, fs::copy_options::recursive);
  ZQTest::deepenSeal(deep / "Contents/_CodeSignature/ZQHelperTestClient.seal");
  auto& refused = start({"--helper=" + *requirement, "apply:system"}, consoleUID, deep / "Contents/MacOS/ZQHelperTestClient");
  EXPECT_EQ(line(refused)["failed"], 4099) << line(refused);

  EXPECT_EQ(machine->helperPID(), helper) << "the helper survived the check";
  EXPECT_TRUE(allAtMaximum()) << "and the owner keeps the fans";
  owner.kill(SIGKILL);
  EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, HelperMachine::handBackAtOnce));
}

TEST_F(OnAMachine, AControllerThatStallsOrRestartsWhileAModeIsHeldLetsTheHelperHandBackAndLeave) {
  struct Case {
    const char* what;
    std::function<void(HelperMachine&)> disrupt;
  };
  const Case cases[] = {
      {"stopped for longer than a call may take",
       [](HelperMachine& m) {
         m.controller().kill(SIGSTOP);
         std::this_thread::sleep_for(7s);
         m.controller().kill(SIGCONT);
       }},
      {"killed and started afresh", [](HelperMachine& m) { m.restartController(); }},
  };
  bool first = true;
  for (const auto& c : cases) {
    if (!std::exchange(first, false)) machine.emplace(ZQ_HELPER_TEST_APP, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD);
    auto& owner = start({"apply:manual:0", "hold"});
    ASSERT_TRUE(line(owner)["reply"].is_null()) << c.what << ": " << line(owner);
    ASSERT_TRUE(ZQTest::eventually([&] { return anyForced(); }, 10)) << c.what;

    c.disrupt(*machine);
    // The helper answers again once the controller does.
    const auto seen = owner.lines().size();
    EXPECT_TRUE(ZQTest::eventually([&] { const auto lines = owner.lines(); return lines.size() > seen && lines.back().contains("mode"); }, 60))
        << c.what;

    owner.kill(SIGKILL);
    EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, 60)) << c.what << ": the fans are back with the system";
    EXPECT_TRUE(ZQTest::eventually([&] { return !machine->helperPID(); }, 60)) << c.what << ": the helper hands back and leaves";
    EXPECT_TRUE(noteNamesNoFans()) << c.what;
  }
}

TEST_F(OnAMachine, TheFansAKilledHelperLeftForcedAreHandedBackByTheNextOneButNoOtherProgramsFan) {
  auto& owner = start({"apply:maximum", "hold"});
  ASSERT_TRUE(line(owner)["reply"].is_null()) << line(owner);
  ASSERT_TRUE(ZQTest::eventually([&] { return allAtMaximum(); }, 30));
  struct stat info {};
  ASSERT_EQ(::stat(machine->takeoverRecord().c_str(), &info), 0) << "noted before the fans were forced";
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 022, 0u);

  // The helper dies holding the fans; its client is stopped first, so nobody connects or acts. The
  // manager starts a new helper after the throttle interval, which hands the fans back at start-up.
  owner.kill(SIGSTOP);
  const auto helper = machine->helperPID();
  ASSERT_TRUE(helper);
  const auto killed = Clock::now();
  ::kill(*helper, SIGKILL);
  const double throttle = machine->helperThrottleInterval();
  EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, throttle + HelperMachine::restartAllowance))
      << "handed back with nobody acting";
  const double seconds = secondsSince(killed);
  std::printf("fans handed back %.3f s after the helper was killed (throttle interval %.0f s)\n", seconds, throttle);
  RecordProperty("handBackSeconds", std::to_string(seconds));
  const auto next = machine->helperPID();
  EXPECT_TRUE(next && *next != *helper) << "a new helper runs";
  EXPECT_TRUE(noteNamesNoFans());
  owner.kill(SIGKILL);

  // It serves the next client as any helper would.
  auto& watcher = start({"hold"});
  EXPECT_EQ(line(watcher)["mode"], "system") << line(watcher);
  EXPECT_FALSE(anyForced());
  auto& client = start({"apply:system", "apply:maximum", "restore"});
  EXPECT_TRUE(line(client)["reply"].is_null()) << line(client);
  EXPECT_TRUE(line(client, 2)["reply"].is_null()) << "control works again: " << line(client, 2);
  EXPECT_TRUE(line(client, 3)["reply"].is_null()) << line(client, 3);
  ASSERT_TRUE(client.wait(30));
  EXPECT_FALSE(anyForced());
  EXPECT_TRUE(noteNamesNoFans());
  watcher.kill(SIGKILL);
  ASSERT_TRUE(ZQTest::eventually([&] { return !machine->helperPID(); }, 10));

  // A fan another program forces stays forced, through a new helper's start and a request for the system.
  ASSERT_EQ(machine->control({"hold", "1"}).status, 0);
  auto& other = start({"apply:system", "apply:maximum"});
  EXPECT_TRUE(line(other)["reply"].is_null()) << line(other);
  EXPECT_EQ(ours(line(other, 2)["reply"]), ours(ZQFanError::conflict));
  ASSERT_TRUE(other.wait(30));
  ASSERT_TRUE(ZQTest::eventually([&] { return !machine->helperPID(); }, 10));
  const auto fans = machine->fans();
  EXPECT_FALSE(fans.at(0)["forced"].get<bool>());
  EXPECT_TRUE(fans.at(1)["forced"].get<bool>());
}

// A note that cannot be trusted is never acted on; one of ours that does not parse (torn, say) could
// have named any fan, so every forced fan goes back, another program's too: the system's own policy
// is always safe.
TEST_F(OnAMachine, ANoteThatCannotBeTrustedIsNeverActedOnAndADamagedOneHandsBackEveryForcedFan) {
  // A note naming both fans, by a helper that has ended.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  const auto startTime = ZQProcessStartTime(ended);
  ASSERT_TRUE(startTime);
  ::waitpid(ended, nullptr, 0);
  const std::string boot = ZQReadFile("/proc/sys/kernel/random/boot_id").value_or("");
  const std::string note = ZQJSON::dump(ZQJson{{"pid", ended}, {"startTime", *startTime}, {"bootID", boot.substr(0, boot.find('\n'))},
                                               {"fans", {0, 1}}, {"priorMask", 0}, {"testMode", false}});

  struct Case {
    const char* what;
    std::string contents;
    mode_t mode;
    bool handedBack;
    const char* line;  // the log line about the note
  };
  const Case cases[] = {
      {"a note that does not parse", note.substr(0, note.size() / 2), 0600, true, "Fan take-over record damaged"},
      {"an empty note", "", 0600, true, "Fan take-over record damaged"},
      {"a note others may write", note, 0666, false, "Fan take-over record refused"},
  };
  // Without a journal, the helper's log lines reach the manager's standard error.
  const bool logged = !fs::exists("/run/systemd/journal/socket");
  std::map<std::string, std::size_t> lines;
  for (const auto& c : cases) {
    fs::create_directories(machine->takeoverRecord().parent_path());
    ::chmod(machine->takeoverRecord().parent_path().c_str(), 0755);
    std::ofstream(machine->takeoverRecord()) << c.contents;
    ::chmod(machine->takeoverRecord().c_str(), c.mode);
    ASSERT_EQ(machine->control({"hold", "0"}).status, 0);
    ASSERT_EQ(machine->control({"hold", "1"}).status, 0);

    auto& client = start({"apply:system"});
    EXPECT_TRUE(line(client)["reply"].is_null()) << c.what << ": " << line(client);
    ASSERT_TRUE(client.wait(30));
    ASSERT_TRUE(ZQTest::eventually([&] { return !machine->helperPID(); }, 10)) << c.what;
    for (const auto& fan : machine->fans())
      EXPECT_EQ(fan["forced"].get<bool>(), !c.handedBack) << c.what << (c.handedBack ? ": handed back" : ": left alone");
    EXPECT_TRUE(fs::exists(machine->takeoverRecord())) << c.what;
    if (c.handedBack) {
      EXPECT_TRUE(noteNamesNoFans()) << c.what << ": a fresh note once they are back";
    }
    if (logged) {
      const auto log = machine->managerLog();
      std::size_t count = 0;
      for (auto at = log.find(c.line); at != std::string::npos; at = log.find(c.line, at + 1)) ++count;
      EXPECT_EQ(count, ++lines[c.line]) << c.what << ": " << log;
      if (c.handedBack) {
        EXPECT_NE(log.find("Fan helper hands back every forced fan (2)"), std::string::npos) << log;
      }
    }
    ASSERT_EQ(machine->control({"set", "FS! ", "0"}).status, 0);
  }
}

// A helper that cannot reach the controller at start while fans may be left forced (its note names
// the fans of a helper that died, or is damaged) ends so that the manager starts one again every
// throttle interval, and the first one that reaches the controller hands them back. With nothing
// pending it ends normally, and nothing starts it again. Each time a helper is killed while its
// client is stopped, so that only the manager's keep-alive rule starts the next one.
TEST_F(OnAMachine, AHelperThatCannotReachTheControllerWhileFansMayBeForcedIsStartedAgainUntilOneHandsThemBack) {
  // With the simulated Mac's socket gone, the helper would take a real controller instead.
  if (fs::exists("/sys/devices/platform/applesmc.768")) GTEST_SKIP() << "this machine has a real controller";
  const auto starts = [&] {
    const auto log = machine->managerLog();
    std::size_t count = 0;
    for (auto at = log.find(": started "); at != std::string::npos; at = log.find(": started ", at + 1)) ++count;
    return count;
  };
  // The controller's socket moved aside: nothing can open it, while the fans stay as they are.
  const auto socket = [&] { return machine->root() / "run/zq/vsmc.sock"; };
  const auto aside = [&] { return machine->root() / "run/zq/vsmc.sock.aside"; };

  struct Case {
    const char* what;
    std::vector<std::string> steps;  // of the client whose helper is killed
    std::function<void()> prepare;   // before the controller goes
    bool pending;
  };
  const Case cases[] = {
      {"the helper killed while it holds the fans", {"apply:maximum", "hold"},
       [&] { ASSERT_TRUE(ZQTest::eventually([&] { return allAtMaximum(); }, 30)); }, true},
      {"the helper killed, its note found damaged, both fans forced by another program", {"hold"},
       [&] {
         ASSERT_EQ(machine->control({"hold", "0"}).status, 0);
         ASSERT_EQ(machine->control({"hold", "1"}).status, 0);
         std::ofstream(machine->takeoverRecord(), std::ios::in | std::ios::out) << "{\"pid\": 1, ";
       },
       true},
      {"the helper killed holding nothing", {"hold"}, [] {}, false},
  };
  const double throttle = machine->helperThrottleInterval();
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!std::exchange(first, false)) machine.emplace(ZQ_HELPER_TEST_APP, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD);
    auto& client = start(c.steps);
    ASSERT_TRUE(line(client).contains(c.steps.size() > 1 ? "reply" : "mode")) << line(client);
    c.prepare();
    ASSERT_FALSE(HasFatalFailure());
    client.kill(SIGSTOP);  // nobody acts, nor connects again
    const auto helper = machine->helperPID();
    ASSERT_TRUE(helper);
    const auto before = starts();
    fs::rename(socket(), aside());
    ::kill(*helper, SIGKILL);

    // Kept aside for several intervals: a helper started again each interval, never more often.
    const int intervals = 6;
    std::this_thread::sleep_for(std::chrono::duration<double>(intervals * throttle));
    const auto startsAside = starts() - before;
    if (c.pending) {
      EXPECT_GE(startsAside, 2u) << machine->managerLog();
      EXPECT_LE(startsAside, intervals + 1u) << machine->managerLog();
      EXPECT_NE(machine->managerLog().find("exited with status 3"), std::string::npos) << machine->managerLog();
    } else {
      EXPECT_EQ(startsAside, 1u) << machine->managerLog();
    }
    fs::rename(aside(), socket());
    const auto back = Clock::now();
    EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, throttle + HelperMachine::restartAllowance))
        << "the fans are back with the system";
    if (c.pending)
      std::printf("%s: fans back %.3f s after the controller could be opened again (throttle interval %.0f s)\n", c.what,
                  secondsSince(back), throttle);
    EXPECT_TRUE(ZQTest::eventually([&] { return noteNamesNoFans(); }, 10));
  }
}

// A small file system of its own under the helper's note, filled to the last byte.
class FullFileSystem {
 public:
  explicit FullFileSystem(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k,mode=0755") != 0)
      reason_ = std::string("cannot mount a small file system: ") + std::strerror(errno);
  }
  ~FullFileSystem() {
    if (reason_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  const std::string& unavailableReason() const { return reason_; }

  // Writes a filler until no byte more fits; true when the file system is full then.
  bool fill() const {
    const ZQFileDescriptor fd(::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    const std::string block(4096, 'x');
    while (::write(fd.get(), block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    return full && !ZQWriteFileAtomically(folder_ / "probe", "x");
  }
  void empty() const { fs::remove(folder_ / "filler"); }

 private:
  fs::path folder_;
  std::string reason_;
};

TEST_F(OnAMachine, AFullFileSystemRefusesNoTakeOverOnceTheHelperHasRunAndSaysWhatHappenedBefore) {
  FullFileSystem disk(machine->takeoverRecord().parent_path());
  if (!disk.unavailableReason().empty()) GTEST_SKIP() << disk.unavailableReason();
  const auto runToEnd = [&](const std::vector<std::string>& steps) {
    auto& client = start(steps);
    EXPECT_TRUE(client.wait(60)) << client.errors();
    EXPECT_TRUE(ZQTest::eventually([&] { return !machine->helperPID(); }, 10)) << "the helper leaves with its client";
    return client.lines();
  };

  // Full before any helper ran: there is no room for a note, so nothing is forced, and the reply says so.
  ASSERT_TRUE(disk.fill());
  auto lines = runToEnd({"apply:maximum"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(ours(lines[0]["reply"]), ours(ZQFanError::takeoverRecord));
  EXPECT_FALSE(anyForced());

  // With room, a helper that starts keeps it for its notes; the disk filling up later changes nothing.
  disk.empty();
  lines = runToEnd({"heartbeat"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(noteNamesNoFans());
  ASSERT_TRUE(disk.fill());
  lines = runToEnd({"apply:maximum", "restore", "apply:manual:0", "restore"});
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& line : lines) EXPECT_TRUE(line["reply"].is_null()) << line;
  EXPECT_FALSE(anyForced());
  EXPECT_TRUE(noteNamesNoFans());

  // A helper killed while it holds the fans on the full disk: the next one hands back exactly those.
  auto& owner = start({"apply:maximum", "hold"});
  ASSERT_TRUE(line(owner)["reply"].is_null()) << line(owner);
  ASSERT_TRUE(ZQTest::eventually([&] { return allAtMaximum(); }, 30));
  EXPECT_FALSE(noteNamesNoFans()) << "the note names the fans it forced";
  owner.kill(SIGSTOP);
  const auto helper = machine->helperPID();
  ASSERT_TRUE(helper);
  ::kill(*helper, SIGKILL);
  ASSERT_TRUE(ZQTest::eventually([&] { return machine->helperPID() != helper; }, 10));
  owner.kill(SIGKILL);
  auto& watcher = start({"hold"});
  EXPECT_EQ(line(watcher)["mode"], "system") << line(watcher);
  EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, 30)) << "handed back by the next helper";
  EXPECT_TRUE(noteNamesNoFans());
}

TEST_F(OnAMachine, AProcessSharingTheApplicationsConnectionCannotSpeakForIt) {
  // A client keeps the helper running, so that it can be held still while the impostor sets up.
  auto& holder = start({"heartbeat", "sleep:60"});
  ASSERT_EQ(line(holder)["mode"], "system") << line(holder);
  const auto helper = machine->helperPID();
  ASSERT_TRUE(helper);

  // The console user's unsigned program connects and runs the application in the connecting process.
  // Either a child sharing the socket asks for maximum once the application runs, or the connecting
  // process wrote that request itself before the exec (its bytes then carry the pid the helper
  // checks). The helper, held still meanwhile, checks the connection only after the application runs.
  const std::string request = ZQJSON::dump(ZQFanControlRequest{ZQFanMode::maximum, {}, {}}.toJSON());
  const std::string message = ZQJSON::dump(
      {{"id", 1}, {"selector", "apply:reply:"}, {"arguments", ZQJson::array({ZQJson{{"data", ZQBase64Encode(request)}}})}});
  for (const std::string mode : {"fork", "--write-first"}) {
    ::kill(*helper, SIGSTOP);
    const fs::path out = machine->root() / ("impostor" + mode + ".out");
    std::vector<std::string> arguments = {"--uid=" + std::to_string(consoleUID), out.string(),
                                          (machine->root() / "run/zq/xpc" / (std::string(ZQFanHelperIdentity::name) + ".socket")).string(),
                                          "xpc", message, machine->clientExecutable().string(), "sleep:60"};
    if (mode != "fork") arguments.insert(arguments.begin() + 1, mode);
    ZQTest::ChildProcess impostor(ZQ_TEST_IMPOSTOR, arguments, machine->environment());
    const bool speaking = ZQTest::eventually([&] { return !ZQTest::readLines(out).empty(); }, 30);
    ::kill(*helper, SIGCONT);
    ASSERT_TRUE(speaking) << mode;
    ASSERT_TRUE(ZQTest::eventually([&] { return ZQTest::readLines(out).size() >= 2; }, 30)) << mode;
    EXPECT_EQ(ZQTest::readLines(out), (std::vector<std::string>{"speaking", "closed"}))
        << mode << ": the helper answered a request the checked code never wrote";
    EXPECT_FALSE(anyForced()) << mode;
  }

  // The application speaking for itself is served as before.
  auto& genuine = start({"apply:maximum", "restore"});
  EXPECT_TRUE(line(genuine)["reply"].is_null()) << line(genuine);
  EXPECT_TRUE(line(genuine, 2)["reply"].is_null()) << line(genuine, 2);
}

TEST_F(OnAMachine, WideSealPeersCostTheHelperLittleAndTheConsoleUsersApplicationIsServedThroughout) {
  const auto requirement = ZQFanHelperIdentity::serverRequirement(ZQ_HELPER_TEST_APP);
  ASSERT_TRUE(requirement);
  auto& owner = start({"apply:maximum", "hold"});
  ASSERT_TRUE(line(owner)["reply"].is_null()) << line(owner);
  const auto helper = machine->helperPID();
  ASSERT_TRUE(helper);

  // The console user's own unsigned copy, whose seal is a well-formed document padded with millions
  // of empty objects (under the general document bound); sixteen loops connect with it for 30 s.
  ZQTest::TemporaryFolder folder(ZQTest::safeParentFolder());
  const auto wide = folder / "Wide.app";
  fs::copy(ZQ_HELPER_TEST_APP, wide, fs::copy_options::recursive);
  ASSERT_EQ(SecCodeSign(wide, nullptr), SecStatus::success);
  ZQTest::widenSeal(wide / "Contents/_CodeSignature/ZQHelperTestClient.seal");
  const auto attacker = wide / "Contents/MacOS/ZQHelperTestClient";

  ZQTest::resetPeakResident(*helper);
  const auto before = ZQTest::processCost(*helper);
  ASSERT_TRUE(before);
  std::vector<std::unique_ptr<Process>> attackers;
  for (int i = 0; i < 16; ++i)
    attackers.push_back(std::make_unique<Process>(
        "/bin/sh", std::vector<std::string>{"-c", "while :; do \"$0\" --helper=\"$1\" apply:system; done", attacker.string(), *requirement},
        machine->environment(), machine->root() / ("wide-" + std::to_string(i) + ".out"), consoleUID));
  // Meanwhile the application connects afresh every two seconds, and its owner keeps beating.
  const auto started = std::chrono::steady_clock::now();
  int served = 0, refused = 0;
  while (std::chrono::steady_clock::now() - started < 30s) {
    auto& genuine = start({"heartbeat"});
    const auto answer = line(genuine);
    (answer.contains("mode") ? served : refused) += 1;
    EXPECT_TRUE(genuine.wait(30));
    std::this_thread::sleep_for(2s);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto after = ZQTest::processCost(*helper);
  std::size_t attempts = 0;
  for (auto& process : attackers) {
    process->kill(SIGKILL);
    process->wait();
    attempts += ZQTest::readLines(machine->root() / ("wide-" + std::to_string(&process - attackers.data()) + ".out")).size();
  }
  ASSERT_TRUE(after) << "the helper survived";
  EXPECT_EQ(machine->helperPID(), helper);

  const double cpu = after->cpuSeconds - before->cpuSeconds;
  const double grown = double(after->peakResidentBytes - before->peakResidentBytes) / (1 << 20);
  std::printf("%zu wide-seal connections in %.0f s: helper CPU %.2f s, peak resident memory %.1f MB (+%.1f MB); "
              "the application served %d times, refused %d\n",
              attempts, seconds, cpu, double(after->peakResidentBytes) / (1 << 20), grown, served, refused);
  EXPECT_GT(attempts, 16u) << "the attack ran";
  EXPECT_LT(grown, 64) << "megabytes the helper's peak grew by";
  EXPECT_LT(cpu, seconds / 2) << "CPU seconds: at most half a core";
  EXPECT_EQ(refused, 0);
  EXPECT_GT(served, 0);
  const auto beats = owner.lines();
  ASSERT_FALSE(beats.empty());
  EXPECT_EQ(beats.back()["mode"], "maximum") << "the owner kept the fans throughout: " << beats.back();
  EXPECT_TRUE(allAtMaximum());
}

TEST_F(OnAMachine, TheDocumentsWorkedExchangeIsWhatTheHelperSays) {
  // The application's own build speaks the document's bytes through a pipe to the helper's socket,
  // where the document says it is; the helper is started by that connection.
  const auto requirement = ZQFanHelperIdentity::serverRequirement(ZQ_HELPER_TEST_APP);
  ASSERT_TRUE(requirement);
  const std::string helperBuild = requirement->substr(9, 64);  // cdhash H"<hex>"
  const auto exchange = ZQTest::workedExchange(ZQ_PROTOCOL_DOCUMENT, "helper");
  const fs::path socket = machine->root() / "run/zq/xpc/com.quillmere.Ventora.fan-control.socket";
  Process speaker(machine->clientExecutable(), {"pipe", socket.string()}, machine->environment(),
                  machine->root() / "speaker.out", consoleUID, Process::Input::pipe);
  ZQTest::FrameReader frames([&] { return speaker.output(); });

  // The announcement's hash and nonce are new on every connection: the values the helper sends stand
  // where the document shows its examples.
  std::map<std::string, std::string> sent;
  const auto learn = [&](const std::string& documented, const std::string& received) {
    std::map<std::string, std::string> values;
    try {
      const auto example = ZQJSON::parse(documented).at("hello");
      const auto actual = ZQJSON::parse(received).at("hello");
      for (const char* name : {"cdhash", "nonce"}) values[example.at(name)] = actual.at(name);
    } catch (const std::exception&) {
    }
    for (const auto& [example, value] : values) sent[example] = value;
    return values;
  };
  const auto played = ZQTest::playExchange(
      exchange, [&](const std::string& bytes) { return speaker.write(bytes); }, [&] { return frames.next(); }, learn);
  EXPECT_EQ(played, "") << speaker.errors();
  ASSERT_EQ(sent.size(), 2u);
  const auto hello = ZQJSON::parse(exchange.front().payload()).at("hello");
  EXPECT_EQ(sent[hello.at("cdhash")], helperBuild) << "the helper announces its own build";
  const std::string nonce = sent[hello.at("nonce")];
  EXPECT_NE(nonce, hello.at("nonce").get<std::string>()) << "a fresh nonce, not the document's example";
  EXPECT_FALSE(anyForced());
}
