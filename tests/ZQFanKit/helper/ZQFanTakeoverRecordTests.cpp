/*
 * Exercises ZQFanTakeoverRecord with real files, permissions and processes. A test either puts a
 * note in place by hand through Folder and asks leftBehind() what it makes of it, or lets the
 * record write and clear its own note and checks inode, size and mode. Writers that have ended are
 * forked children whose pid and start time go into the note. The table-driven tests build a new
 * Folder for each case, so no file carries over from one case to the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "OSLog.h"
#include "SecCode.h"
#include "ZQFanTakeoverRecord.h"
#include "ZQFileIO.h"
#include "ZQJSONCoding.h"
#include "ZQTestSupport.h"

namespace fs = std::filesystem;
using Kind = ZQFanTakeoverRecord::Left::Kind;

namespace {

// The kernel ends the id with a newline, which is cut off here. Without a newline find() gives
// npos and the whole text is kept; an unreadable file gives an empty string.
std::string bootID() {
  const auto text = ZQReadFile("/proc/sys/kernel/random/boot_id").value_or("");
  return text.substr(0, text.find('\n'));
}

// A note as a helper writes it, in a folder as the helper keeps it.
struct Folder {
  ZQTest::TemporaryFolder temporary;
  // Members are initialised in the order they are declared, and folder, file and record each build
  // on the one above, so this order must stay.
  fs::path folder = temporary / "fan-control";
  fs::path file = folder / "takeover.json";
  ZQFanTakeoverRecord record{file};

  // The explicit chmod gives 0755 whatever the umask is. Write access for group or others on this
  // folder is what other tests add to provoke a refusal.
  Folder() { fs::create_directory(folder); ::chmod(folder.c_str(), 0755); }

  // Removing the old file first makes the text land in a new file with no mode or contents left
  // over. The unnamed stream closes at the end of its statement, so the text is on file before
  // chmod sets the exact mode.
  void write(const std::string& text, mode_t mode = 0600) const {
    fs::remove(file);
    std::ofstream(file) << text;
    ::chmod(file.c_str(), mode);
  }
  // The text is bare JSON without padding, so it is not of the reserved size. The default boot is
  // the current one, and the default fans appear as "[0,1]", which a later test searches for and
  // replaces.
  static std::string note(pid_t pid, std::uint64_t startTime, const std::string& boot = bootID(),
                          const std::vector<int>& fans = {0, 1}) {
    return ZQJSON::dump(ZQJson{{"pid", pid}, {"startTime", startTime}, {"bootID", boot}, {"fans", fans},
                               {"priorMask", 4}, {"testMode", false}});
  }
};

// A child that has ended: reaped (its pid free for reuse) or not yet (a zombie).
struct EndedChild {
  // The fork happens while the members are initialised, so parent and child both go on into the
  // constructor body.
  pid_t pid = ::fork();
  std::uint64_t startTime = 0;
  explicit EndedChild(bool reaped) {
    // _exit skips exit handlers and destructors, so the child cannot run any of the test program's
    // own shutdown.
    if (pid == 0) ::_exit(0);
    // A zombie keeps its /proc entry, so this also works when the child has already exited.
    startTime = ZQProcessStartTime(pid).value_or(0);  // read before it can be reaped
    // Until it has ended, /proc shows it running.
    EXPECT_TRUE(ZQTest::eventually([&] {
      return !ZQProcessIsRunning(pid, startTime);
    }));
    if (reaped) ::waitpid(pid, nullptr, 0);
  }
  // Reaps the child a test kept as a zombie. WNOHANG keeps the destructor from blocking.
  ~EndedChild() { ::waitpid(pid, nullptr, WNOHANG); }
};

}  // namespace

// The writer is identified by pid and start time together: this process's own pid with a start
// time one higher stands for a reused pid and counts as gone. An earlier boot or an empty fan list
// gives none, whatever the state of the writer.
TEST(FanTakeoverRecord, ANoteIsActedOnOnlyOnceItsWriterHasEndedAndOnlyWhenItNamesSomething) {
  const pid_t self = ::getpid();
  const std::uint64_t started = *ZQProcessStartTime(self);
  EndedChild zombie(false), reaped(true);
  // Zero would mean the start time could not be read, and the zombie's note would then be judged
  // on a wrong time.
  ASSERT_NE(zombie.startTime, 0u);

  struct Case {
    const char* what;
    std::string note;
    Kind kind;
  };
  const Case cases[] = {
      {"a writer that still runs", Folder::note(self, started), Kind::running},
      {"a pid now naming another process", Folder::note(self, started + 1), Kind::gone},
      {"a writer that ended, not yet reaped", Folder::note(zombie.pid, zombie.startTime), Kind::gone},
      {"a writer that ended and was reaped", Folder::note(reaped.pid, reaped.startTime), Kind::gone},
      {"a note from an earlier boot", Folder::note(reaped.pid, reaped.startTime, "another-boot"), Kind::none},
      {"a note of nothing taken over, its writer ended", Folder::note(reaped.pid, reaped.startTime, bootID(), {}), Kind::none},
      {"a note of nothing taken over, its writer running", Folder::note(self, started, bootID(), {}), Kind::none},
  };
  for (const auto& c : cases) {
    Folder folder;
    folder.write(c.note);
    const auto left = folder.record.leftBehind();
    EXPECT_EQ(left.kind, c.kind) << c.what;
    // The expected fans, mask and test mode are the ones Folder::note writes by default.
    if (c.kind != Kind::none) {
      EXPECT_EQ(left.takeover, (ZQFanTakeover{{0, 1}, 4, false})) << c.what;
    }
    EXPECT_TRUE(fs::exists(folder.file)) << c.what << ": reading changes nothing";
  }

  // No note was ever written here: a missing file means nothing was left behind and is not an
  // error.
  Folder empty;
  EXPECT_EQ(empty.record.leftBehind().kind, Kind::none);
}

// reserve() creates the folders and a file of full size before any take-over; record() and clear()
// must then keep to that same file.
TEST(FanTakeoverRecord, NotesArePrivateFillTheirReservedRoomAndAreRewrittenInPlace) {
  ZQTest::TemporaryFolder temporary;
  const fs::path file = temporary / "var/lib/zq/fan-control/takeover.json";
  ZQFanTakeoverRecord record(file);
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which would
  // leave the function on failure.
  const mode_t saved = ::umask(0);
  const bool reserved = record.reserve();
  ::umask(saved);
  ASSERT_TRUE(reserved);
  for (const fs::path& folder : {file.parent_path().parent_path(), file.parent_path()}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0755)) << folder << ", whatever the umask";
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(std::uintmax_t(info.st_size), ZQFanTakeoverRecord::reservedSize);
  EXPECT_EQ(record.leftBehind().kind, Kind::none) << "the room holds no take-over";
  // The inode number identifies the file itself; a replacement put under the same name would show
  // another one.
  const ino_t room = info.st_ino;

  // Besides returning the inode this refreshes info, so the size check after a call to inode()
  // sees the current file. A failed stat gives 0, which does not match the room.
  const auto inode = [&] { return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0; };
  record.record(ZQFanTakeover{{1}, 0b1, false});
  EXPECT_EQ(inode(), room);
  EXPECT_EQ(std::uintmax_t(info.st_size), ZQFanTakeoverRecord::reservedSize);
  auto left = record.leftBehind();
  // The note names this test process as its writer, and that is still running.
  EXPECT_EQ(left.kind, Kind::running);
  EXPECT_EQ(left.pid, ::getpid());
  EXPECT_EQ(left.takeover, (ZQFanTakeover{{1}, 0b1, false}));

  record.record(ZQFanTakeover{{0, 1}, 0b1, true});
  EXPECT_EQ(record.leftBehind().takeover, (ZQFanTakeover{{0, 1}, 0b1, true}));
  record.record(ZQFanTakeover{{5}, 0, false});  // shorter than the note before: nothing of that is left
  EXPECT_EQ(record.leftBehind().takeover, (ZQFanTakeover{{5}, 0, false}));
  record.clear();
  EXPECT_EQ(inode(), room) << "cleared in place, the room kept";
  EXPECT_EQ(record.leftBehind().kind, Kind::none);
  EXPECT_NO_THROW(record.clear()) << "clearing what is clear is fine";
  EXPECT_EQ(inode(), room);
}

// Each case fails one condition for rewriting in place: the first note has the private mode but
// the wrong size, the second has the right size but mode 0666. A new inode with mode 0600 and full
// size shows that the file was replaced and not patched.
TEST(FanTakeoverRecord, ANoteThatIsNotOursToRewriteIsReplacedWhole) {
  EndedChild writer(true);
  struct Case {
    const char* what;
    std::string contents;
    mode_t mode;
  };
  // An older helper's note (not padded to the room), and one of the right size that others may write.
  const Case cases[] = {
      {"a note of an older helper", Folder::note(writer.pid, writer.startTime), 0600},
      {"a note others may write", std::string(ZQFanTakeoverRecord::reservedSize, ' '), 0666},
  };
  for (const auto& c : cases) {
    Folder folder;
    folder.write(c.contents, c.mode);
    struct stat before {};
    ASSERT_EQ(::stat(folder.file.c_str(), &before), 0);
    folder.record.record(ZQFanTakeover{{0}, 0, false});
    struct stat after {};
    ASSERT_EQ(::stat(folder.file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_mode & 07777, 0600u) << c.what;
    EXPECT_EQ(std::uintmax_t(after.st_size), ZQFanTakeoverRecord::reservedSize) << c.what;
    EXPECT_EQ(folder.record.leftBehind().takeover, (ZQFanTakeover{{0}, 0, false})) << c.what;
  }
}

// A note of ours that does not parse is damaged (whatever is forced may be what it named); anything
// unsafe is refused. Both are logged and left where they are for the helper to decide.
TEST(FanTakeoverRecord, AnUnsafeNoteIsRefusedAndAMalformedOneDamagedBothLoggedAndLeftAlone) {
  // The writer has been reaped, so an untouched note would read as gone. Any other result
  // therefore comes from what the case changed.
  EndedChild writer(true);
  const std::string valid = Folder::note(writer.pid, writer.startTime);
  // The cases replace the five characters found here. If the JSON were laid out differently, the
  // assertion would stop the test before a case edits the wrong place.
  const std::size_t fans = valid.find("[0,1]");
  ASSERT_NE(fans, std::string::npos);
  struct Case {
    const char* what;
    std::function<void(const Folder&)> make;
    // A case that names no kind expects a refusal.
    Kind kind = Kind::refused;
  };
  const Case cases[] = {
      {"not JSON", [](const Folder& f) { f.write("{\"pid\": 1, "); }, Kind::damaged},
      {"empty", [](const Folder& f) { f.write(""); }, Kind::damaged},
      {"a fan out of range", [&](const Folder& f) { f.write(std::string(valid).replace(fans, 5, "[0,64]")); }, Kind::damaged},
      {"a fan list that is no list", [&](const Folder& f) { f.write(std::string(valid).replace(fans, 5, "{\"a\":0}")); },
       Kind::damaged},
      {"a member missing", [&](const Folder& f) { f.write(std::string(valid).replace(valid.find("\"testMode\""), 4, "\"test")); },
       Kind::damaged},
      {"a file others may write", [&](const Folder& f) { f.write(valid, 0666); }},
      {"a file its group may write", [&](const Folder& f) { f.write(valid, 0620); }},
      {"a folder others may write", [&](const Folder& f) { f.write(valid); ::chmod(f.folder.c_str(), 0777); }},
      {"a symbolic link to a valid note",
       [&](const Folder& f) {
         // The target is a valid note with mode 0600, so only the link itself can be the reason
         // for the refusal.
         std::ofstream(f.folder / "elsewhere") << valid;
         ::chmod((f.folder / "elsewhere").c_str(), 0600);
         fs::create_symlink(f.folder / "elsewhere", f.file);
       }},
      {"a pipe", [](const Folder& f) { ::mkfifo(f.file.c_str(), 0600); }},
      {"a folder", [](const Folder& f) { fs::create_directory(f.file); }},
      {"a note over 4 KiB", [&](const Folder& f) { f.write(valid + std::string(ZQFanTakeoverRecord::maximumSize, ' ')); }},
      {"a note of another user",
       [&](const Folder& f) {
         // Without root this case falls back to a file of mode 0666, which is refused as in the
         // earlier case.
         f.write(valid);
         // Only root can give a file away; any other user's own note is "another user's" to root.
         if (::geteuid() == 0) EXPECT_EQ(::chown(f.file.c_str(), 65534, 65534), 0);
         else f.write(valid, 0666);
       }},
  };
  for (const auto& c : cases) {
    Folder folder;
    c.make(folder);
    // Capturing starts after the case is set up, so the single message expected below comes from
    // leftBehind().
    OSLogCapture capture;
    const auto left = folder.record.leftBehind();
    EXPECT_EQ(left.kind, c.kind) << c.what;
    const auto messages = capture.messages();
    // This has to be an ASSERT because messages[0] is read below.
    ASSERT_EQ(messages.size(), 1u) << c.what;
    const std::string line = c.kind == Kind::refused ? "Fan take-over record refused: " : "Fan take-over record damaged: ";
    EXPECT_TRUE(messages[0].starts_with(line + folder.folder.string())) << messages[0];
    // symlink_status looks at the entry itself and does not follow it, so the symbolic link is
    // checked and not its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder.file))) << c.what << " is left where it is";
  }
}

TEST(FanTakeoverRecord, NothingIsWrittenIntoAFolderOthersMayChange) {
  // Mode 0777 lets everyone change the folder and 0775 only its group; either is enough for a
  // refusal.
  for (const mode_t mode : {0777, 0775}) {
    Folder folder;
    ::chmod(folder.folder.c_str(), mode);
    OSLogCapture capture;
    try {
      folder.record.record(ZQFanTakeover{{0}, 0, false});
      // Reached only when record() returns without throwing.
      ADD_FAILURE() << "recorded into a folder of mode " << std::oct << mode;
    } catch (const ZQFanError& error) {
      EXPECT_EQ(error.kind(), ZQFanError::takeoverRecord) << "says what happened, not that data is unavailable";
    }
    EXPECT_FALSE(fs::exists(folder.file));
    // Counted before reserve() is called, so the one message belongs to record() alone.
    EXPECT_EQ(capture.messages().size(), 1u);
    // reserve() reports the same refusal through its result, where record() throws.
    EXPECT_FALSE(folder.record.reserve());
    EXPECT_FALSE(fs::exists(folder.file));
  }
}
