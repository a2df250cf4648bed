/*
 * Simulates a controller as a table of typed keys, moved by a small heat and fan model and
 * disturbed by injected faults. build() fills the table from a profile and lets the model settle.
 * Client calls enter at handle(), which locks, brings the model up to the clock, then applies a
 * matching fault or lets execute() answer. Admin requests enter at admin() and reach the same
 * state through calls that lock for themselves. The inner helpers, such as value(), store(),
 * write() and step(), take no lock and rely on their caller's.
 */
#include "ZQVirtualSMC.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ZQDate.h"

using namespace ZQAppleSMC;

namespace {

constexpr double stepSeconds = 0.1;
constexpr int maximumCatchUpSteps = 3000;  // 5 minutes: everything has settled long before that
// A new machine starts settled: 5 minutes in steps of 1 s (each step is exact for its length, so a
// coarse one only loses the detail of the way there).
constexpr int warmUpSteps = 300;
constexpr double warmUpStepSeconds = 1;
constexpr double ambient = 24;
constexpr double fanTimeConstant = 1.0;

// How each family of sensors heats and cools.
struct Thermal {
  // Unused places are null. A row with no prefix at all matches every key, so it has to stay last.
  const char* prefixes[3];
  double idle;     // above ambient with no load and no cooling
  double load;     // added at full load
  double cooling;  // taken away with every fan at its maximum
  // Seconds in which about 63% of the distance to the equilibrium is covered.
  double timeConstant;
};

constexpr Thermal thermals[] = {
    {{"TC", "Tp", "Te"}, 14, 62, 24, 4},   // processor
    {{"TG", "Tg", nullptr}, 10, 40, 18, 6},  // graphics
    {{"TB", nullptr, nullptr}, 6, 8, 3, 60},  // battery
    {{"TH", nullptr, nullptr}, 10, 15, 6, 30},  // storage
    {{"TW", nullptr, nullptr}, 12, 8, 4, 30},   // wireless
    {{nullptr, nullptr, nullptr}, 8, 20, 10, 20},  // everything else
};

// Returns the row of `thermals` whose prefix the key starts with, respecting case: "TG0D" gives 1,
// while "TA0P" matches no prefix and gets the last row, 5.
int thermalRole(const std::string& key) {
  for (int role = 0; role < int(std::size(thermals)); ++role) {
    bool any = false;
    for (const char* prefix : thermals[role].prefixes) {
      if (!prefix) continue;
      any = true;
      if (key.starts_with(prefix)) return role;
    }
    if (!any) return role;
  }
  return int(std::size(thermals)) - 1;
}

// Two bytes is the answer for everything not listed, which covers "fpe2", "sp78", "fp88" and
// "ui16", and also a type name this table does not know.
std::size_t typeSize(const std::string& type) {
  if (type == "flt " || type == "ui32") return 4;
  if (type == "ui8 " || type == "si8 " || type == "flag") return 1;
  if (type == "ch8*") return 8;
  return 2;
}

// Gives a four-character key, such as "F0Ac", only for fans 0 to 9; write() likewise reads a
// single digit back.
std::string fanKey(int fan, const char* suffix) { return "F" + std::to_string(fan) + suffix; }

}  // namespace

// ---- Profiles ----

struct ZQVirtualSMC::Profile {
  // build() fills these fields by position, so a change of their order has to be made there too.
  Platform platform;
  std::string fanType;
  std::vector<std::pair<double, double>> fans;  // minimum, maximum
  std::string temperatureType;
  // The order counts: a sensor's place in the list decides its fixed offset from its family.
  std::vector<const char*> sensors;
  std::vector<std::pair<const char*, const char*>> otherTemperatureTypes;  // key, type
  // Its temperature drives the automatic fan speed. It should be among `sensors`: step() takes the
  // ambient temperature when it finds no such sensor, and the fans would then stay at their
  // minimum.
  std::string policySensor;
};

const std::vector<std::string>& ZQVirtualSMC::profiles() {
  static const std::vector<std::string> names{"intel", "intel-t2", "apple-silicon"};
  return names;
}

// Replaces the whole machine: keys, sensors, fans, faults, test mode and load. An unknown name
// throws before any member is touched, so a failed change of profile leaves the running one
// intact.
void ZQVirtualSMC::build(const std::string& name) {
  static const std::vector<const char*> intelSensors{
      "TC0C", "TC0D", "TC0E", "TC0F", "TC0P", "TC1C", "TC2C", "TC3C", "TC4C", "TC5C", "TC6C",
      "TC7C", "TC8C", "TCGC", "TCSA", "TCXC", "TG0D", "TG0P", "TG1D", "TGDD", "TB0T", "TB1T",
      "TB2T", "TB3T", "TH0A", "TH0B", "TH0P", "TW0P", "TW1P", "TA0P", "TL0P", "TM0P", "TPCD",
      "Ts0P", "Ts0S", "Ts1P", "Ts1S", "Th1H", "TaLC", "TaRC", "Tp01", "Te05"};
  static const std::vector<const char*> appleSiliconSensors{
      "Tp01", "Tp05", "Tp09", "Tp0D", "Tp0H", "Tp0L", "Tp0P", "Tp0T", "Tp0X", "Tp0b", "Te05", "Te0L", "Te0P",
      "Te0S", "Tg05", "Tg0D", "Tg0L", "Tg0T", "TB0T", "TB1T", "TB2T", "TH0x", "TW0P", "TW1P", "TaLP", "TaRF",
      "Ts0P", "Ts1P", "TVMD"};

  Profile profile;
  if (name == "intel") {
    profile = {Platform::intel, "fpe2", {{1200, 6000}, {1200, 5600}}, "sp78", intelSensors, {}, "TC0P"};
  } else if (name == "intel-t2") {
    profile = {Platform::intelT2, "flt ", {{1400, 5900}, {1400, 5500}}, "sp78", intelSensors,
               {{"TCHP", "flt "}, {"TCMb", "flt "}}, "TC0P"};
  } else if (name == "apple-silicon") {
    profile = {Platform::appleSilicon, "flt ", {{1200, 5700}, {1200, 5700}}, "flt ", appleSiliconSensors, {}, "Tp01"};
  } else {
    throw std::invalid_argument("unknown profile \"" + name + "\" (intel, intel-t2, apple-silicon)");
  }

  profile_ = name;
  platform_ = profile.platform;
  policySensor_ = profile.policySensor;
  keys_.clear();
  sensors_.clear();
  actual_.clear();
  faults_.clear();
  testModeSince_.reset();
  load_ = 0.2;

  // A number the type cannot hold becomes zero bytes of the right size, so a key always exists
  // after this. Keys are read-only to clients unless `writable` is passed.
  auto add = [&](const std::string& key, const std::string& type, double number, bool writable = false) {
    keys_[key] = Key{type, encode(type, typeSize(type), number).value_or(std::vector<std::uint8_t>(typeSize(type))),
                     writable};
  };
  // Ordinary keys of a real controller, so that a listing is not all fans and sensors.
  add("#KEY", "ui32", 0);
  add("ACIN", "flag", 1);
  add("BNum", "ui8 ", 1);
  add("LSOF", "flag", 0);
  add("MSSD", "si8 ", 3);
  keys_["RPlt"] = Key{"ch8*", {'j', '6', '8', '0', 0, 0, 0, 0}, false};

  const int fans = int(profile.fans.size());
  add("FNum", "ui8 ", fans);
  // The two families are taken over differently: Intel ones by a bit per fan in this mask, Apple
  // silicon by test mode and then a mode key per fan. manual(), write() and hold() branch the same
  // way.
  if (platform_ != Platform::appleSilicon) add("FS! ", "ui16", 0, true);
  if (platform_ == Platform::appleSilicon) add("Ftst", "ui8 ", 0, true);
  for (int i = 0; i < fans; ++i) {
    const auto [minimum, maximum] = profile.fans[std::size_t(i)];
    add(fanKey(i, "Ac"), profile.fanType, minimum);
    add(fanKey(i, "Mn"), profile.fanType, minimum);
    add(fanKey(i, "Mx"), profile.fanType, maximum);
    add(fanKey(i, "Tg"), profile.fanType, minimum, true);
    if (platform_ == Platform::intelT2) add(fanKey(i, "Md"), "ui8 ", 0, true);
    if (platform_ == Platform::appleSilicon) add(fanKey(i, "md"), "ui8 ", 0, true);
    // The speed is kept here as a double, apart from the "Ac" key, so that rounding to the key's
    // type does not build up from step to step.
    actual_.push_back(minimum);
  }

  // Offsets run from -2.4 to +2.4 degrees in steps of 0.8 and repeat every seven sensors: the
  // first gets -2.4, the fourth 0 and the eighth -2.4 again.
  int ordinal = 0;
  auto addSensor = [&](const std::string& key, const std::string& type) {
    add(key, type, ambient);
    // A fixed spread, so that sensors of one family do not read alike.
    sensors_[key] = Sensor{thermalRole(key), double(ordinal++ % 7) * 0.8 - 2.4, ambient};
  };
  for (const char* key : profile.sensors) addSensor(key, profile.temperatureType);
  for (const auto& [key, type] : profile.otherTemperatureTypes) addSensor(key, type);

  // Decoys: temperature-like keys a filter has to reject.
  add("TA1P", profile.temperatureType, 0);  // a sensor that is not fitted
  // These go through add() and not addSensor(), so they have no entry in sensors_ and step()
  // leaves their values alone.
  add("TN0D", "ui16", 1843);
  add("TM1S", "fp88", 45.5);
  add("tp0C", profile.temperatureType, 52);

  // Has to follow the last add(): the count was stored as 0 above and includes "#KEY" itself.
  updateKeyCount();
  for (int i = 0; i < warmUpSteps; ++i) step(warmUpStepSeconds);
  // Time starts counting here. Without this, the first advance() would measure from an old or
  // unset moment and run needless steps.
  lastStep_ = clock_();
}

ZQVirtualSMC::ZQVirtualSMC(Options options)
    : clock_(options.clock ? std::move(options.clock) : Clock(ZQSystemUptime)), testModeDelay_(options.testModeDelay) {
  // Runs in the body because it needs clock_ already set. It throws for an unknown profile, and so
  // does the constructor.
  build(options.profile);
}

ZQVirtualSMC::ZQVirtualSMC() : ZQVirtualSMC(Options()) {}

// ---- Physics ----

std::optional<double> ZQVirtualSMC::value(const std::string& key) const {
  // None stands both for a missing key and for bytes that decode() cannot turn into a number, so
  // callers supply their own fallback.
  auto found = keys_.find(key);
  if (found == keys_.end()) return std::nullopt;
  return decode(found->second.type, found->second.bytes);
}

// Silently does nothing for a missing key and keeps the old bytes when the number does not fit.
// This lets step() go on after an admin has removed a fan or sensor key.
void ZQVirtualSMC::store(const std::string& key, double number) {
  auto found = keys_.find(key);
  if (found == keys_.end()) return;
  if (auto bytes = encode(found->second.type, found->second.bytes.size(), number)) found->second.bytes = *bytes;
}

std::string ZQVirtualSMC::modeKey(int fan) const {
  return fanKey(fan, platform_ == Platform::appleSilicon ? "md" : "Md");
}

// On Apple silicon only mode 1 is manual; 0, 3 and a missing key all count as automatic. Elsewhere
// bit n of "FS! " stands for fan n, so a mask of 2 forces fan 1 alone.
bool ZQVirtualSMC::manual(int fan) const {
  if (platform_ == Platform::appleSilicon) return value(modeKey(fan)) == 1.0;
  const auto mask = value("FS! ").value_or(0);
  return fan < 16 && (static_cast<std::uint32_t>(mask) >> fan) & 1u;
}

// Moves the model on by `seconds`: first the cooling from the present fan speeds, then the
// temperatures, then the fans, which thus react to the new temperatures. Fan speeds affect the
// sensors from the next step on.
void ZQVirtualSMC::step(double seconds) {
  // The mean of each fan's share of its maximum. On "intel" at minimum speed this is (1200/6000 +
  // 1200/5600) / 2, about 0.21. A fan without a maximum adds nothing but still counts in the mean.
  double cooling = 0;
  for (std::size_t i = 0; i < actual_.size(); ++i) {
    const double maximum = value(fanKey(int(i), "Mx")).value_or(0);
    if (maximum > 0) cooling += std::clamp(actual_[i] / maximum, 0.0, 1.0);
  }
  if (!actual_.empty()) cooling /= double(actual_.size());

  for (auto& [key, sensor] : sensors_) {
    if (sensor.frozen) continue;
    const Thermal& thermal = thermals[sensor.role];
    // For TC0P on "intel" at the starting load of 0.2 and minimum fans: 24 + 14 + 0.8 + 62 * 0.2 -
    // 24 * 0.21 is about 46.2, below the 50 degrees at which the fans begin to speed up.
    const double equilibrium =
        ambient + thermal.idle + sensor.offset + thermal.load * load_ - thermal.cooling * cooling;
    // The exact solution for a fixed equilibrium, so it cannot overshoot however long the step.
    // With a time constant of 4, a step of 0.1 s closes about 2.5% of the gap and one of 1 s about
    // 22%.
    sensor.celsius += (equilibrium - sensor.celsius) * (1 - std::exp(-seconds / thermal.timeConstant));
    store(key, sensor.celsius);
  }

  const auto policy = sensors_.find(policySensor_);
  const double cpu = policy != sensors_.end() ? policy->second.celsius : ambient;
  for (int i = 0; i < int(actual_.size()); ++i) {
    const double minimum = value(fanKey(i, "Mn")).value_or(0);
    // Raised to at least the minimum because std::clamp below requires its bounds in order, which
    // admin changes to the keys could upset.
    const double maximum = std::max(minimum, value(fanKey(i, "Mx")).value_or(minimum));
    // The automatic policy rises in a line from the minimum at 50 degrees to the maximum at 90: at
    // 70, a fan of 1200 to 6000 gets 3600. A manual fan is skipped, so the client's target
    // survives.
    if (!manual(i)) store(fanKey(i, "Tg"), std::round(minimum + (maximum - minimum) * std::clamp((cpu - 50) / 40, 0.0, 1.0)));
    // Applies to manual targets too: a target of 0 still turns the fan at its minimum, though the
    // "Tg" key goes on reading 0.
    const double goal = std::clamp(value(fanKey(i, "Tg")).value_or(minimum), minimum, maximum);
    double& speed = actual_[std::size_t(i)];
    speed += (goal - speed) * (1 - std::exp(-seconds / fanTimeConstant));
    store(fanKey(i, "Ac"), speed);
  }
}

void ZQVirtualSMC::advance() {
  const double now = clock_();
  const double behind = now - lastStep_;
  // Also covers a clock that went backwards. lastStep_ stays put, so short intervals between calls
  // add up instead of being lost.
  if (behind < stepSeconds) return;
  const auto steps = static_cast<long long>(behind / stepSeconds);
  for (long long i = 0; i < std::min<long long>(steps, maximumCatchUpSteps); ++i) step(stepSeconds);
  // The unused remainder is carried over: 0.25 s behind runs two steps and moves lastStep_ by 0.2.
  // Past the limit, the rest of the backlog is dropped, or every later call would go on catching
  // up.
  lastStep_ = steps > maximumCatchUpSteps ? now : lastStep_ + double(steps) * stepSeconds;
}

void ZQVirtualSMC::updateKeyCount() { store("#KEY", double(keys_.size())); }

// ---- Writes ----

bool ZQVirtualSMC::write(const std::string& key, const std::vector<std::uint8_t>& bytes, bool admin) {
  // at() throws for a missing key, so callers make sure of it first. False means the value was
  // refused, which execute() reports as notWritable. `admin` is set for set() and hold(), which
  // may bypass some of the rules below.
  Key& entry = keys_.at(key);
  const auto number = decode(entry.type, bytes);
  // The fan of "F<digit>.." keys, else -1.
  const int fan = key.size() == 4 && key[0] == 'F' && key[1] >= '0' && key[1] <= '9' ? key[1] - '0' : -1;

  if (platform_ == Platform::appleSilicon && fan >= 0 && key.substr(2) == "md") {
    // An empty `number` differs from both values, so it ends here too and *number below is always
    // valid.
    if (number != 0.0 && number != 1.0) {
      if (admin) entry.bytes = bytes;
      return admin;
    }
    if (*number == 1) {
      // Outside a settled test mode the controller keeps its own policy: the write is dropped.
      const bool settled = testModeSince_ && clock_() - *testModeSince_ >= testModeDelay_;
      // A dropped write still returns true, so the client is told it succeeded and learns the
      // truth only by reading the mode back.
      if (admin || settled) entry.bytes = bytes;
    } else {
      // Giving a fan back turns mode 1 into 3; a fan in another mode goes to 0. Neither value
      // counts as manual.
      store(key, value(key) == 1.0 ? 3 : 0);
    }
    return true;
  }
  if (platform_ == Platform::appleSilicon && key == "Ftst") {
    if (number != 0.0 && number != 1.0) return false;
    // Only the change to 1 starts the wait; writing 1 again does not restart it. Leaving test mode
    // forgets the start but does not alter the fans' mode keys.
    if (*number == 1 && value(key) != 1.0) testModeSince_ = clock_();
    if (*number == 0) testModeSince_.reset();
    entry.bytes = bytes;
    return true;
  }
  if (platform_ == Platform::intelT2 && fan >= 0 && key.substr(2) == "Md") {
    if (number != 0.0 && number != 1.0) return false;
    entry.bytes = bytes;
    // The mode key and the mask describe the same state, and manual() reads only the mask, so it
    // has to follow. With a mask of 1, forcing fan 1 gives 3, and releasing it gives 1 again.
    auto mask = static_cast<std::uint32_t>(value("FS! ").value_or(0));
    mask = *number ? mask | (1u << fan) : mask & ~(1u << fan);
    store("FS! ", mask);
    return true;
  }
  entry.bytes = bytes;
  if (platform_ == Platform::intelT2 && key == "FS! ") {
    const auto mask = static_cast<std::uint32_t>(number.value_or(0));
    // The opposite direction: a mask of 2 sets F0Md to 0 and F1Md to 1. store() is used because
    // write() would update the mask in turn.
    for (int i = 0; i < int(actual_.size()); ++i) store(modeKey(i), (mask >> i) & 1u);
  }
  // A temperature set by an admin is pinned: step() skips a frozen sensor from now on. If it is
  // the policy sensor, the automatic fans follow the pinned value.
  if (auto sensor = sensors_.find(key); admin && sensor != sensors_.end() && number) {
    sensor->second.celsius = *number;
    sensor->second.frozen = true;
  }
  // Without this the next step() would overwrite the key from the old speed. The fan is not
  // pinned, and drifts from here towards its target.
  if (admin && fan >= 0 && key.substr(2) == "Ac" && number && std::size_t(fan) < actual_.size())
    actual_[std::size_t(fan)] = *number;
  return true;
}

// ---- Commands ----

ZQAppleSMCReply ZQVirtualSMC::execute(const ZQAppleSMCBlock& input, uid_t caller) {
  ZQAppleSMCReply reply;
  // The reply starts as a copy of the request, so fields not set below echo what the client sent.
  reply.block = input;
  auto refuse = [&](std::uint8_t result) {
    reply.block[resultOffset] = result;
    return reply;
  };
  const std::uint8_t command = input[commandOffset];

  if (command == keyAtIndex) {
    const std::uint32_t index = word(input, indexOffset);
    if (index >= keys_.size()) return refuse(Result::indexOutOfRange);
    // Indexes follow the sorted order of the map, so "#KEY" is number 0 in a fresh profile. Adding
    // or removing a key shifts the numbers of those after it.
    put(reply.block, keyOffset, pack(std::next(keys_.begin(), std::ptrdiff_t(index))->first));
    return reply;
  }
  if (command != keyInformation && command != readKey && command != writeKey) return refuse(Result::badCommand);
  // Refused at the kernel level and before the key is looked up, so a caller other than root gets
  // the same answer whether or not the key exists.
  if (command == writeKey && caller != 0) {
    reply.kernelResult = kIOReturnNotPrivileged;
    reply.outputSize = 0;
    return reply;
  }
  const auto key = unpack(word(input, keyOffset));
  const auto found = key ? keys_.find(*key) : keys_.end();
  if (found == keys_.end()) return refuse(Result::keyNotFound);
  const Key& entry = found->second;
  if (command == keyInformation) {
    put(reply.block, sizeOffset, std::uint32_t(entry.bytes.size()));
    put(reply.block, typeOffset, pack(entry.type));
    return reply;
  }
  const std::uint32_t size = word(input, sizeOffset);
  // The client has to state the exact size, as told by keyInformation. This also bounds both
  // copies below by the key's own size.
  if (size != entry.bytes.size()) return refuse(Result::sizeMismatch);
  if (command == readKey) {
    std::copy(entry.bytes.begin(), entry.bytes.end(), reply.block.begin() + dataOffset);
    return reply;
  }
  if (!entry.writable) return refuse(Result::notWritable);
  const std::vector<std::uint8_t> bytes(input.begin() + dataOffset, input.begin() + dataOffset + size);
  if (!write(*key, bytes, false)) return refuse(Result::notWritable);
  return reply;
}

ZQAppleSMCReply ZQVirtualSMC::handle(const ZQAppleSMCBlock& input, uid_t caller) {
  // Held for the whole call, so a client never sees keys from the middle of a step. Time is caught
  // up before the fault lookup, so the model moves on even when a fault replaces the answer.
  std::lock_guard lock(mutex_);
  advance();
  const std::uint8_t command = input[commandOffset];
  const std::uint32_t index = word(input, indexOffset);
  const auto key = unpack(word(input, keyOffset)).value_or("");
  // The first match in order of adding wins. A fault with an index concerns keyAtIndex alone; the
  // others need both the key and the command to match.
  auto fault = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
    return f.index ? command == keyAtIndex && *f.index == index : f.key == key && f.command == command;
  });
  if (fault == faults_.end()) return execute(input, caller);

  // Copied because the entry may be erased on the next line. A count of 2 serves two matching
  // calls, and a call is counted even if execute() then fails by itself.
  const Fault applied = *fault;
  if (--fault->count <= 0) faults_.erase(fault);
  ZQAppleSMCReply reply;
  reply.block = input;
  switch (applied.kind) {
    case Fault::Kind::kernel:
      // Passes through an unsigned type because kernel codes have the top bit set:
      // kIOReturnNotPrivileged is 3758097089, too large for a signed 32-bit integer.
      reply.kernelResult = static_cast<kern_return_t>(static_cast<std::uint32_t>(applied.value));
      reply.outputSize = 0;
      return reply;
    case Fault::Kind::firmware:
      reply.block[resultOffset] = static_cast<std::uint8_t>(applied.value);
      return reply;
    default:
      break;
  }
  reply = execute(input, caller);
  // The remaining kinds distort a successful answer; a genuine error is passed on as it is. The
  // command has been carried out by now, so a faulted write has still changed the key.
  if (reply.kernelResult != KERN_SUCCESS || reply.block[resultOffset] != Result::success) return reply;
  switch (applied.kind) {
    case Fault::Kind::outputSize:
      reply.outputSize = static_cast<std::uint32_t>(applied.value);
      break;
    case Fault::Kind::readBackOffset:
      if (const auto found = keys_.find(key); found != keys_.end() && command == readKey) {
        const Key& entry = found->second;
        const auto number = decode(entry.type, entry.bytes);
        // Shifts only the reply, not the stored key. If the shifted number does not fit the type,
        // the true bytes are returned.
        if (const auto bytes = number ? encode(entry.type, entry.bytes.size(), *number + applied.value) : std::nullopt)
          std::copy(bytes->begin(), bytes->end(), reply.block.begin() + dataOffset);
      }
      break;
    case Fault::Kind::nonASCIIType:
      put(reply.block, typeOffset, 0xF0F1F2F3);
      break;
    case Fault::Kind::nonASCIIName:
      put(reply.block, keyOffset, 0xC0C1C2C3);
      break;
    default:
      break;
  }
  return reply;
}

// ---- Admin ----

ZQJson ZQVirtualSMC::dump() {
  std::lock_guard lock(mutex_);
  advance();
  ZQJson keys = ZQJson::array();
  for (const auto& [key, entry] : keys_) {
    ZQJson record{{"key", key},
                  {"type", entry.type},
                  {"size", entry.bytes.size()},
                  {"bytes", ZQJSON::bytes(std::span<const std::uint8_t>(entry.bytes))},
                  {"writable", entry.writable}};
    const auto number = decode(entry.type, entry.bytes);
    record["value"] = number ? ZQJson(*number) : ZQJson(nullptr);
    keys.push_back(std::move(record));
  }
  ZQJson fans = ZQJson::array();
  for (int i = 0; i < int(actual_.size()); ++i) {
    ZQJson fan{{"id", i}, {"forced", manual(i)}};
    // A fan key that was removed shows as null, so each fan keeps the same four members.
    for (const auto& [name, suffix] : {std::pair{"actual", "Ac"}, {"minimum", "Mn"}, {"maximum", "Mx"}, {"target", "Tg"}})
      fan[name] = value(fanKey(i, suffix)) ? ZQJson(*value(fanKey(i, suffix))) : ZQJson(nullptr);
    fans.push_back(std::move(fan));
  }
  ZQJson faults = ZQJson::array();
  for (const auto& fault : faults_) faults.push_back(fault.toJSON());
  ZQJson result{{"profile", profile_}, {"load", load_ * 100}, {"keys", keys}, {"fans", fans}, {"faults", faults}};
  if (platform_ == Platform::appleSilicon) result["testModeDelay"] = testModeDelay_;
  return result;
}

// Creates a key, retypes it or changes its number. All checks come before the first change, so a
// throw leaves the table as it was. A created key is read-only to clients, while a retyped one
// keeps its writable flag.
void ZQVirtualSMC::set(const std::string& key, double number, const std::optional<std::string>& type) {
  std::lock_guard lock(mutex_);
  if (key.size() != 4) throw std::invalid_argument("a key has exactly four characters");
  advance();
  auto found = keys_.find(key);
  if (found == keys_.end() && !type) throw std::invalid_argument("no key " + key + "; give its type to create it");
  if (type && type->size() != 4) throw std::invalid_argument("a type has exactly four characters");
  const std::string newType = type ? *type : found->second.type;
  const auto bytes = encode(newType, typeSize(newType), number);
  if (!bytes) throw std::invalid_argument("type \"" + newType + "\" cannot hold that number");
  if (found == keys_.end()) {
    found = keys_.emplace(key, Key{newType, *bytes, false}).first;
    updateKeyCount();
  }
  if (found->second.type != newType) found->second = Key{newType, *bytes, found->second.writable};
  write(key, *bytes, true);
}

void ZQVirtualSMC::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (!keys_.erase(key)) throw std::invalid_argument("no key " + key);
  // The sensor goes with its key; otherwise the model would go on heating it, and a key created
  // later under that name would be moved by it.
  sensors_.erase(key);
  updateKeyCount();
}

void ZQVirtualSMC::setLoad(double percent) {
  std::lock_guard lock(mutex_);
  // Written as a negation so that NaN, for which both comparisons are false, is refused too.
  if (!(percent >= 0 && percent <= 100)) throw std::invalid_argument("the load is a percentage from 0 to 100");
  // Time already passed is simulated under the old load before the new one takes effect.
  advance();
  load_ = percent / 100;
}

void ZQVirtualSMC::loadProfile(const std::string& name) {
  std::lock_guard lock(mutex_);
  build(name);
}

void ZQVirtualSMC::addFault(const Fault& fault) {
  std::lock_guard lock(mutex_);
  // A count below 1 would still be applied once, since handle() decrements only after a match.
  if (fault.count < 1) throw std::invalid_argument("a fault applies to at least one call");
  if (!fault.index && fault.key.size() != 4) throw std::invalid_argument("a key has exactly four characters");
  faults_.push_back(fault);
}

void ZQVirtualSMC::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Takes over one fan as another program might. Its target is not changed, so the fan stays at the
// last one the policy chose.
void ZQVirtualSMC::hold(int fan) {
  std::lock_guard lock(mutex_);
  if (fan < 0 || fan >= int(actual_.size())) throw std::invalid_argument("no fan " + std::to_string(fan));
  advance();
  if (platform_ == Platform::appleSilicon) {
    store("Ftst", 1);
    // Dated back by the full delay, so test mode counts as settled at once and a client's own mode
    // write would be accepted.
    testModeSince_ = clock_() - testModeDelay_;
    store(modeKey(fan), 1);
  } else {
    if (!keys_.contains("FS! ")) throw std::invalid_argument("this controller has no key FS! ");
    const auto mask = static_cast<std::uint32_t>(value("FS! ").value_or(0)) | (1u << fan);
    // Goes through write() and not store(), so that on "intel-t2" the fans' mode keys follow the
    // mask.
    write("FS! ", *encode("ui16", 2, mask), true);
  }
}

// Exceptions from parsing and from the calls below become an "error" member, so a bad request gets
// an answer and does not reach the caller as a throw. It takes no lock itself.
ZQJson ZQVirtualSMC::admin(const ZQJson& request, uid_t caller) {
  if (caller != 0) return ZQJson{{"error", "the simulated controller takes admin requests from root only"}};
  try {
    const std::string command = ZQJSON::requiredString(request, "command");
    if (command == "dump") return ZQJson{{"ok", true}, {"state", dump()}};
    if (command == "set") {
      set(ZQJSON::requiredString(request, "key"), ZQJSON::requiredNumber(request, "value"),
          ZQJSON::optionalString(request, "type"));
    } else if (command == "remove") {
      remove(ZQJSON::requiredString(request, "key"));
    } else if (command == "load") {
      setLoad(ZQJSON::requiredNumber(request, "percent"));
    } else if (command == "profile") {
      loadProfile(ZQJSON::requiredString(request, "name"));
    } else if (command == "hold") {
      hold(int(ZQJSON::requiredInt64(request, "fan")));
    } else if (command == "fault") {
      // "clear" wins when both are given; the "fault" member is then not even read.
      if (ZQJSON::optionalBool(request, "clear").value_or(false)) clearFaults();
      else addFault(Fault::fromJSON(ZQJSON::required(request, "fault")));
    } else {
      return ZQJson{{"error", "unknown command \"" + command + "\""}};
    }
    return ZQJson{{"ok", true}};
  } catch (const std::exception& error) {
    return ZQJson{{"error", error.what()}};
  }
}

// ---- Faults as JSON ----

namespace {
// Serves both directions. A kind left out here would be written without its "kind" and refused
// when read.
constexpr std::pair<ZQVirtualSMC::Fault::Kind, const char*> faultKinds[] = {
    {ZQVirtualSMC::Fault::Kind::firmware, "firmware"},
    {ZQVirtualSMC::Fault::Kind::kernel, "kernel"},
    {ZQVirtualSMC::Fault::Kind::outputSize, "outputSize"},
    {ZQVirtualSMC::Fault::Kind::readBackOffset, "readBackOffset"},
    {ZQVirtualSMC::Fault::Kind::nonASCIIType, "nonASCIIType"},
    {ZQVirtualSMC::Fault::Kind::nonASCIIName, "nonASCIIName"},
};
}  // namespace

ZQJson ZQVirtualSMC::Fault::toJSON() const {
  ZQJson json{{"command", command}, {"value", value}, {"count", count}};
  for (const auto& [k, name] : faultKinds)
    if (k == kind) json["kind"] = name;
  // Exactly one of the two is written, and fromJSON() goes by the presence of "index" to tell the
  // forms apart.
  if (index) json["index"] = *index;
  else json["key"] = key;
  return json;
}

ZQVirtualSMC::Fault ZQVirtualSMC::Fault::fromJSON(const ZQJson& json) {
  Fault fault;
  const std::string kind = ZQJSON::requiredString(json, "kind");
  const auto known = std::find_if(std::begin(faultKinds), std::end(faultKinds),
                                  [&](const auto& entry) { return kind == entry.second; });
  if (known == std::end(faultKinds)) throw ZQDecodingError("unknown fault kind \"" + kind + "\"");
  fault.kind = known->first;
  if (const auto index = ZQJSON::optionalInt64(json, "index")) {
    if (*index < 0 || *index > 0xFFFFFFFFll) throw ZQDecodingError("index out of range");
    fault.index = static_cast<std::uint32_t>(*index);
    // An index makes sense for this command alone, so a "command" in the request is ignored here.
    // For a key it defaults to readKey.
    fault.command = keyAtIndex;
  } else {
    fault.key = ZQJSON::requiredString(json, "key");
    const auto command = ZQJSON::optionalInt64(json, "command").value_or(readKey);
    if (command < 0 || command > 255) throw ZQDecodingError("command out of range");
    fault.command = static_cast<std::uint8_t>(command);
  }
  fault.value = ZQJSON::optionalNumber(json, "value").value_or(0);
  fault.count = int(ZQJSON::optionalInt64(json, "count").value_or(1));
  return fault;
}
