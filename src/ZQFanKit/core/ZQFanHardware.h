#pragma once
// The fan hardware layer: turns controller keys into fan and temperature readings, takes fans over from
// the system's own fan policy, drives them and gives them back.
//
// Two variants, fixed at construction: Intel reads and sets the manual state of every fan in the bit
// mask "FS! "; Apple silicon uses a mode key per fan ("F<i>md", else "F<i>Md"; 1 is manual, 0 and 3
// are the system's) and, when the controller refuses a fan, its test mode "Ftst".
//
// The object remembers what it took over and gives back exactly that: a fan under manual control that
// it does not own belongs to another program and is never touched. A new object owns nothing, even when
// an earlier process left fans forced, unless it adopts what that process's journal recorded.
//
// With a journal, every take-over is recorded there before the write that forces anything, and the
// record is cleared once everything is handed back, so that a successor can hand back what a process
// that died left forced.
//
// Every write is verified (read the key, encode the number in the key's own type and size, write, read
// back) and retried a bounded number of times, pausing through `wait`; failures a retry cannot cure
// (permission, a missing key, a refused request) stop at once.
//
// Threading: not safe for concurrent use; one serial context per object. Calls block for their
// controller calls and pauses.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ZQFanModels.h"
#include "ZQSMCClient.h"

// What one hardware object has taken over from the system.
struct ZQFanTakeover {
  std::set<std::int64_t> fans;
  std::uint64_t priorMask = 0;  // Intel: the manual mask "FS! " as it was before the first of them was taken
  bool testMode = false;        // Apple silicon: the test mode "Ftst" is held

  friend bool operator==(const ZQFanTakeover&, const ZQFanTakeover&) = default;
};

// Where take-overs are noted so that they outlive the process making them.
class ZQFanTakeoverJournal {
 public:
  virtual ~ZQFanTakeoverJournal() = default;
  // Notes `takeover` durably as this process's, replacing any earlier note. Throws (ZQFanError) when it
  // cannot; the hardware then forces nothing more.
  virtual void record(const ZQFanTakeover& takeover) = 0;
  // Removes the note; throws (ZQFanError) when it stays.
  virtual void clear() = 0;
};

class ZQFanHardware final {
 public:
  using Wait = std::function<void(double seconds)>;
  static void defaultWait(double seconds);

  ZQFanHardware(std::shared_ptr<ZQSMCTransport> transport, bool appleSilicon, Wait wait = defaultWait,
                std::shared_ptr<ZQFanTakeoverJournal> journal = nullptr);

  // One sample of every fan and temperature sensor. Never throws: an unreadable fan count gives a
  // snapshot without fans whose error says so; any other failed read leaves only that value out. The
  // temperature keys are discovered by the first sample whose key listing succeeds and kept; one whose
  // type is no temperature's is dropped after its first read. A sample reads no key twice.
  ZQFanSnapshot snapshot();

  // System mode: restore(). Otherwise samples, computes the request's targets and applies them.
  void apply(const ZQFanControlRequest& request);
  // Takes over every fan of `targets` not yet owned and sets its target. The targets must cover exactly
  // the request's fans, each within the fan's effective minimum and maximum, else invalidRequest with
  // nothing written. A fan under manual control that is not owned is `conflict`. Any failure after
  // validation hands everything back first, then is thrown.
  void apply(const ZQFanControlRequest& request, const ZQFanSnapshot& snapshot,
             const std::map<std::int64_t, double>& targets);
  // Hands back every owned fan (and the test mode), then clears the journal's note. Returns at once when
  // nothing is owned or noted. What cannot be handed back stays owned (and noted), so a later call tries
  // again; the first failure met is thrown.
  void restore();
  // Owns what a process that is gone recorded as taken over, so that restore() hands it back: its fans
  // (on Intel only those whose bit its prior mask did not have set) and its test mode. Writes nothing
  // to the controller; notes the adopted take-over as this process's.
  void adopt(const ZQFanTakeover& left);
  // What the controller shows forced now, reading only: every fan under manual control (on Intel, with
  // a prior mask of 0) and, on Apple silicon, the test mode when it is on. Throws the read failure
  // when the fan count or a fan's state cannot be read. For a successor that cannot know what its
  // predecessor took: adopting all of it hands back everything, which the system's policy always
  // makes safe.
  ZQFanTakeover forced();
  // Checks, reading only, that the system controls every fan (and, on Apple silicon, that the test mode
  // is off or absent); `conflict` when it does not, the read failure when a key cannot be read.
  void verifySystemControl();

 private:
  using Acceptance = std::function<bool(double readBack)>;

  // Apple silicon: the fan's mode key, "F<i>md" where it reads as a number, else "F<i>Md", probed on
  // every call; `mode` also gives the value the probe read, so that the key is not read again.
  std::string modeKey(std::int64_t fan);
  std::pair<std::string, std::optional<double>> mode(std::int64_t fan);
  std::pair<std::string, ZQThermalGroup> temperatureName(const std::string& key) const;
  std::optional<double> number(const std::string& key);  // none when unreadable
  bool systemMode(const std::string& modeKey);              // reads 0, or on a second read 3
  std::uint64_t manualMask();                               // "FS! ", 0 when unreadable

  ZQFanTakeover takeover() const;
  // Notes the take-over as it will be once `fan` (or, with none, the test mode) is owned, then owns it.
  void take(std::optional<std::int64_t> fan, std::uint64_t maskBefore);
  void driveAppleSilicon(std::int64_t fan, double target);
  void yieldSystemControl();
  void verifiedWrite(const std::string& key, double value, const Acceptance& accepted, int attempts, double spacing);
  static bool retryable(const std::exception_ptr& failure);

  std::shared_ptr<ZQSMCTransport> smc_;
  std::optional<std::vector<std::string>> temperatureKeys_;
  std::set<std::int64_t> ownedFans_;
  bool ownsTestMode_ = false;
  std::uint64_t priorMask_ = 0;
  bool appleSilicon_;
  Wait wait_;
  std::shared_ptr<ZQFanTakeoverJournal> journal_;
  bool noted_ = false;  // the journal may hold a note of ours
};
