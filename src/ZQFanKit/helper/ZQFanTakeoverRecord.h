#pragma once
// The helper's journal of take-overs: a small file in a root-owned folder,
// <platform root>/var/lib/zq/fan-control/takeover.json, naming the fans taken over, the manual mask
// before them, the test mode, and the process that took them (pid, start time and boot), so that a
// helper started after one that died can hand back what it left forced.
//
// The note is trusted only when its folder and the file itself are owned by this process's user (root,
// for the helper) and writable by nobody else, the file is a regular file of at most 4 KiB, and it is
// well-formed. A note that passes every check but does not parse is damaged: what it named is unknown,
// so the helper treats every forced fan as left behind. Anything else is refused with a log line and
// never acted on; nothing is written into a folder that fails the same check.
//
// Every note fills exactly `reservedSize` bytes (the document, then spaces), and a note that holds no
// take-over stands for none, so the file, once written, is never removed: the helper writes it when
// it starts (reserve), and each later note rewrites those bytes in place, which needs no free space.
// A full file system therefore cannot stop a take-over the controller would accept. A note is written
// atomically (a new file renamed over the old) only when no file of ours is there to rewrite. One page
// written at offset 0 is whole or not at all to a reader even if the writer is killed; every write is
// synced before it returns, and a note torn by a crash of the machine is from an earlier boot and
// discarded.
//
// Threading: keeps no state in memory; used from one serial context (the helper's queue).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "ZQFanHardware.h"

class ZQFanTakeoverRecord final : public ZQFanTakeoverJournal {
 public:
  static constexpr std::size_t maximumSize = 4096;
  static constexpr std::size_t reservedSize = maximumSize;  // one page

  // <platform root>/var/lib/zq/fan-control/takeover.json
  static std::filesystem::path defaultPath();

  explicit ZQFanTakeoverRecord(std::filesystem::path file = defaultPath());

  // Writes `takeover` as this process's, creating the folder (0755) when it is missing. Throws
  // ZQFanError(takeoverRecord), with the reason logged, when the folder is unsafe or the write fails.
  void record(const ZQFanTakeover& takeover) override;
  // Writes a note that holds no take-over; if that fails, removes the note. Throws
  // ZQFanError(takeoverRecord), logged, when a note naming fans stays.
  void clear() override;
  // Writes a note that holds no take-over, so that the room for later notes is taken while it is
  // there to take. For a helper starting up, once it knows the note left behind is not to be acted
  // on (none, or refused). False, with the reason logged, when it cannot.
  bool reserve();

  // What the note on disk says, for a helper starting up.
  struct Left {
    enum class Kind {
      none,     // no note, one that holds no take-over, or one from an earlier boot (the controller has
                // restarted since; left for reserve() to rewrite)
      gone,     // its writer has ended (or its pid now names another process): hand `takeover` back
      running,  // its writer still runs: what it holds is its own
      damaged,  // a note of ours that does not parse (torn, say): logged; whatever is forced may be
                // what its writer left, so everything forced is to be handed back
      refused,  // unsafe (not ours, too large, not a file): logged, left in place, not acted on
    };
    Kind kind = Kind::none;
    ZQFanTakeover takeover;
    pid_t pid = 0;
  };
  Left leftBehind() const;

 private:
  // Writes `takeover` as this process's note: in place when a note of ours is there, else anew.
  void write(const ZQFanTakeover& takeover);

  std::filesystem::path file_;
};
