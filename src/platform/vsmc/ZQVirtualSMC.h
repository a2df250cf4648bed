#pragma once
// The simulated Mac's system management controller: one key table per hardware profile, the physics of
// fans and temperatures, the controller's own fan policy, the privilege rule for writes, and scripted
// faults. zq-vsmcd serves one of these to every process over a socket; unit tests reach one in-process.
//
// Profiles: "intel" (a two-fan laptop: fpe2 fan keys, the manual mask "FS! ", sp78 temperatures),
// "intel-t2" (flt fan keys and a mode key "F<i>Md" per fan, kept in step with "FS! "), and
// "apple-silicon" (flt fans and temperatures, a mode key "F<i>md" and the test mode "Ftst": a fan takes
// mode 1 only once "Ftst" has been 1 for `testModeDelay` seconds, and reads 3 after it is released).
// Each profile carries decoys a temperature filter must reject: T-keys of other types, a key starting
// with a lower-case t, a sensor reading 0.
//
// Physics, advanced lazily in steps of 0.1 s on `clock`: a fan the system controls gets its target from
// the policy (minimum + (maximum - minimum) * clamp((CPU - 50) / 40, 0, 1)) at every step, overwriting
// any target written meanwhile; a forced fan keeps its written target. The actual speed follows the
// target (kept within the limits) with a time constant of 1 s. Each temperature moves toward an
// equilibrium raised by the load and lowered in proportion to the fans' speed (time constants 4 s for
// processors up to 60 s for the battery). A sensor set by the admin is frozen at that value.
//
// Commands 5 (read), 6 (write), 8 (key at index) and 9 (key information) follow the controller's
// protocol; a write from a caller other than root answers kIOReturnNotPrivileged. Every call and admin
// operation is atomic (one lock).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "ZQAppleSMCBackend.h"
#include "ZQJSONCoding.h"

class ZQVirtualSMC final : public ZQAppleSMCDevice {
 public:
  using Clock = std::function<double()>;  // monotonic seconds

  struct Options {
    std::string profile = "intel";
    double testModeDelay = 3.5;
    Clock clock;  // default: ZQSystemUptime
  };

  // A scripted failure for the next `count` calls that match it: command `command` on `key`, or, with an
  // index, command 8 at that index.
  struct Fault {
    enum class Kind {
      firmware,        // answer result byte `value`
      kernel,          // answer kernel result `value`
      outputSize,      // answer normally but report output size `value`
      readBackOffset,  // a read answers its value plus `value`
      nonASCIIType,    // key information answers a type that is not ASCII
      nonASCIIName,    // the key at an index is not ASCII
    };
    Kind kind = Kind::firmware;
    std::string key;
    std::optional<std::uint32_t> index;
    std::uint8_t command = 5;
    double value = 0;
    int count = 1;

    ZQJson toJSON() const;
    static Fault fromJSON(const ZQJson& json);  // throws ZQDecodingError
  };

  static const std::vector<std::string>& profiles();

  // Throws std::invalid_argument for an unknown profile.
  explicit ZQVirtualSMC(Options options);
  ZQVirtualSMC();  // the default profile on the system uptime

  ZQAppleSMCReply handle(const ZQAppleSMCBlock& input, uid_t caller) override;

  // Admin operations. Each throws std::invalid_argument with a message for people on bad input.
  ZQJson dump();
  // Sets a key to a number in its type (or in `type`, which may change its size), creating it when
  // `type` is given. A temperature sensor set this way stays at that value.
  void set(const std::string& key, double value, const std::optional<std::string>& type = {});
  void remove(const std::string& key);
  void setLoad(double percent);
  void loadProfile(const std::string& name);
  void addFault(const Fault& fault);
  void clearFaults();
  // Forces a fan as another program would (Apple silicon: with the test mode held too).
  void hold(int fan);

  // One admin request ({"command": "dump" | "set" | "remove" | "load" | "profile" | "fault" | "hold",
  // ...}) from `caller`. Only root may ask. Answers {"ok": true, ...} or {"error": message}.
  ZQJson admin(const ZQJson& request, uid_t caller);

 private:
  enum class Platform { intel, intelT2, appleSilicon };

  struct Key {
    std::string type;
    std::vector<std::uint8_t> bytes;
    bool writable = false;
  };
  struct Sensor {
    int role;       // index into the thermal table
    double offset;  // this sensor's own difference from its role's equilibrium
    double celsius;
    bool frozen = false;
  };
  struct Profile;

  void build(const std::string& name);
  void advance();
  void step(double seconds);
  std::optional<double> value(const std::string& key) const;
  void store(const std::string& key, double number);
  bool manual(int fan) const;
  // The effect of writing `bytes` to `key`; false when the key does not take them.
  bool write(const std::string& key, const std::vector<std::uint8_t>& bytes, bool admin);
  void updateKeyCount();
  std::string modeKey(int fan) const;
  ZQAppleSMCReply execute(const ZQAppleSMCBlock& input, uid_t caller);

  std::mutex mutex_;
  Clock clock_;
  double testModeDelay_;
  std::string profile_;
  Platform platform_ = Platform::intel;
  std::map<std::string, Key> keys_;
  std::map<std::string, Sensor> sensors_;
  std::vector<double> actual_;  // each fan's speed, unrounded
  std::string policySensor_;
  double load_ = 0.2;
  double lastStep_ = 0;
  std::optional<double> testModeSince_;
  std::vector<Fault> faults_;
};
