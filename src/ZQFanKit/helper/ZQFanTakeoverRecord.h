#pragma once
// The helper's journal of take-overs: a small file in a root-owned folder,
// <platform root>/var/lib/zq/fan-control/takeover.json, naming the fans taken over, the manual mask
// before them, the test mode, and the process that took them (pid, start time and boot), so that a
// helper started after one that died can hand back what it left forced.
//
// The note is trusted only when its folder and the file itself are owned by this process's user (root,
// for the helper) and writable by nobody else, the file is a regular file of at most 4 KiB, and it is
// well-formed. Anything else is refused with a log line, left where it is, and never acted on; nothing
// is written into a folder that fails the same check. Writes replace the file atomically and are synced
// (file and folder) before they return.
//
// Threading: keeps no state in memory; used from one serial context (the helper's queue).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "ZQFanHardware.h"

class ZQFanTakeoverRecord final : public ZQFanTakeoverJournal {
 public:
  static constexpr std::size_t maximumSize = 4096;

  // <platform root>/var/lib/zq/fan-control/takeover.json
  static std::filesystem::path defaultPath();

  explicit ZQFanTakeoverRecord(std::filesystem::path file = defaultPath());

  // Writes `takeover` as this process's, creating the folder (0755) when it is missing. Throws
  // ZQFanError(unavailable), with the reason logged, when the folder is unsafe or the write fails.
  void record(const ZQFanTakeover& takeover) override;
  // Removes the note (none is fine). Throws ZQFanError(unavailable), logged, when it stays.
  void clear() override;

  // What the note on disk says, for a helper starting up.
  struct Left {
    enum class Kind {
      none,     // no note, or one from an earlier boot (then removed: the controller has restarted since)
      gone,     // its writer has ended (or its pid now names another process): hand `takeover` back
      running,  // its writer still runs: what it holds is its own
      refused,  // unsafe or malformed: logged, left in place, not acted on
    };
    Kind kind = Kind::none;
    ZQFanTakeover takeover;
    pid_t pid = 0;
  };
  Left leftBehind() const;

 private:
  std::filesystem::path file_;
};
