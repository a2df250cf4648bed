/*
 * Samples fans and temperatures through controller keys and moves fans between the system's
 * control and this object's. Sampling turns a failed read into a missing value, whereas forced()
 * and verifySystemControl() read the deciding keys directly so that the failure reaches their
 * caller. Control runs from apply() through validation to take(), which records ownership, and on
 * to verifiedWrite(). restore() works back through the same ownership fields. Ownership has to be
 * noted before a forcing write and dropped only once the hand-back is confirmed, or a forced fan
 * could be left with nobody to release it.
 */
#include "ZQFanHardware.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "IOKitLib.h"
#include "ZQFanLocalization.h"

namespace {

// Attempts and spacing (in seconds) together bound a write that keeps failing: 8 attempts have 7
// pauses between them, so 7 × 0.05 = 0.35 s of waiting.
constexpr int writeAttempts = 8;
constexpr double writeSpacing = 0.05;
constexpr int testModeAttempts = 40;
constexpr double testModeSpacing = 0.1;
constexpr double testModeSettling = 3.0;
constexpr int clearTargetAttempts = 2;
constexpr double targetTolerance = 100;
constexpr double maximumSpeed = 30000;
constexpr std::int64_t maximumFans = 8;
constexpr std::uint8_t keyNotFound = 0x84;
constexpr std::uint8_t keyInformationCommand = 9;

std::string fanKey(std::int64_t fan, const char* suffix) { return "F" + std::to_string(fan) + suffix; }

// A mask taken as an integer; a value no 64-bit mask can hold counts as no bits.
std::uint64_t maskFrom(std::optional<double> value) {
  // The upper bound is 2^64, the first value past the type's range, where the cast would be
  // undefined. A fraction is cut off, so 5.7 becomes 5.
  if (!value || *value < 0 || *value >= 18446744073709551616.0) return 0;
  return static_cast<std::uint64_t>(*value);
}

bool bitSet(std::uint64_t mask, std::int64_t fan) { return fan >= 0 && fan < 64 && ((mask >> fan) & 1u); }

bool validFanCount(std::optional<double> count) {
  return count && *count == std::floor(*count) && *count >= 0 && *count <= double(maximumFans);
}

}  // namespace

void ZQFanHardware::defaultWait(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

ZQFanHardware::ZQFanHardware(std::shared_ptr<ZQSMCTransport> transport, bool appleSilicon, Wait wait,
                             std::shared_ptr<ZQFanTakeoverJournal> journal)
    : smc_(std::move(transport)), appleSilicon_(appleSilicon), wait_(std::move(wait)), journal_(std::move(journal)) {}

// ---- Sampling ----

std::optional<double> ZQFanHardware::number(const std::string& key) {
  // Callers compare the result straight with a number. None equals no number, so an unreadable key
  // fails a test such as == 1.0 and passes one such as != 0.0.
  try {
    return smc_->read(key).number();
  } catch (...) {
    return std::nullopt;
  }
}

std::uint64_t ZQFanHardware::manualMask() { return maskFrom(number("FS! ")); }

std::string ZQFanHardware::modeKey(std::int64_t fan) { return mode(fan).first; }

std::pair<std::string, std::optional<double>> ZQFanHardware::mode(std::int64_t fan) {
  std::string key = fanKey(fan, "md");
  if (const auto value = number(key)) return {key, value};
  key = fanKey(fan, "Md");
  return {key, number(key)};
}

// An unreadable mode fails both tests, so restore() writes the mode anyway and keeps the fan owned
// while it stays unreadable.
bool ZQFanHardware::systemMode(const std::string& key) { return number(key) == 0.0 || number(key) == 3.0; }

std::pair<std::string, ZQThermalGroup> ZQFanHardware::temperatureName(const std::string& key) const {
  if (key == "TW0P") return {"无线网卡", ZQThermalGroup::wireless};
  if (key.starts_with("TB")) return {"电池 · " + key, ZQThermalGroup::battery};
  if (key.starts_with("TH")) return {"存储 · " + key, ZQThermalGroup::storage};
  if (key.starts_with("TC")) return {"CPU · " + key, ZQThermalGroup::cpu};
  if (key.starts_with("TG") || key.starts_with("Tg")) return {"GPU · " + key, ZQThermalGroup::gpu};
  if (appleSilicon_ && (key.starts_with("Tp") || key.starts_with("Te")))
    return {"CPU 核心 · " + key, ZQThermalGroup::cpu};
  return {key, ZQThermalGroup::other};
}

ZQFanSnapshot ZQFanHardware::snapshot() {
  ZQFanSnapshot snapshot;
  snapshot.sampledAt = ZQDate::now();
  snapshot.uptime = ZQSystemUptime();

  const auto count = number("FNum");
  if (validFanCount(count)) {
    const auto fans = static_cast<std::int64_t>(*count);
    snapshot.fanCount = fans;
    auto speed = [&](std::int64_t fan, const char* suffix) -> std::optional<double> {
      const auto value = number(fanKey(fan, suffix));
      if (value && *value >= 0 && *value <= maximumSpeed) return value;
      return std::nullopt;
    };
    std::optional<std::uint64_t> mask;  // one mask serves every fan of the sample
    for (std::int64_t i = 0; i < fans; ++i) {
      ZQFanReading fan;
      fan.id = i;
      fan.name = fans == 2 ? (i == 0 ? "左风扇" : "右风扇") : "风扇 " + std::to_string(i + 1);
      fan.rpm = speed(i, "Ac");
      fan.minimum = speed(i, "Mn");
      fan.maximum = speed(i, "Mx");
      fan.target = speed(i, "Tg");
      if (!appleSilicon_ && !mask) mask = manualMask();
      fan.manual = appleSilicon_ ? mode(i).second == 1.0 : bitSet(*mask, i);
      snapshot.fans.push_back(std::move(fan));
    }
  } else {
    snapshot.error = ZQFanLocalization::string("未能读取这台 Mac 的风扇信息。");
  }

  if (!temperatureKeys_) {
    try {
      // The list is filtered and sorted locally and stored last, so a listing that throws leaves
      // temperatureKeys_ empty for another try.
      auto keys = smc_->keys();
      std::erase_if(keys, [](const std::string& key) { return !key.starts_with('T'); });
      std::sort(keys.begin(), keys.end());
      temperatureKeys_ = std::move(keys);
    } catch (...) {
      // Discovery is tried again by the next sample.
    }
  }
  if (temperatureKeys_) {
    // A key's type is the controller's and never changes: one that is no temperature is read once.
    std::erase_if(*temperatureKeys_, [&](const std::string& key) {
      // The predicate takes the reading as well as deciding on removal: true drops the key for the
      // life of this object, false keeps it. A failed read leaves celsius empty and ends in false,
      // since it says nothing about the key's type.
      std::optional<double> celsius;
      try {
        const ZQSMCValue value = smc_->read(key);
        if (value.type != "flt " && value.type != "sp78") return true;
        celsius = value.number();
      } catch (...) {
      }
      // 0 or anything over 130 gives no reading now but keeps the key, so the sensor shows up
      // again once its value is in range. Written as a negation, the test also rejects NaN.
      if (!celsius || !(*celsius > 0 && *celsius <= 130)) return false;
      auto [name, group] = temperatureName(key);
      snapshot.temperatures.push_back(ZQTemperatureReading{key, std::move(name), group, *celsius});
      return false;
    });
  }
  return snapshot;
}

// ---- Control ----

bool ZQFanHardware::retryable(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ZQFanError& error) {
    return error.kind() == ZQFanError::firmware;
  } catch (const ZQSMCFailure& error) {
    const auto kernel = error.kernelResult();
    if (kernel == static_cast<std::uint32_t>(kIOReturnNotPrivileged) ||
        kernel == static_cast<std::uint32_t>(kIOReturnNotPermitted))
      return false;
    return !(error.command() == keyInformationCommand && error.firmwareResult() == keyNotFound);
  } catch (...) {
    return false;
  }
}

void ZQFanHardware::verifiedWrite(const std::string& key, double value, const Acceptance& accepted, int attempts,
                                  double spacing) {
  for (int attempt = 1;; ++attempt) {
    try {
      smc_->write(key, smc_->read(key).replacing(value));
      // A failed read-back counts as a mismatch: readBack stays empty and a firmware error is
      // thrown, so the write is retried whatever the read's own failure was.
      std::optional<double> readBack;
      try {
        readBack = smc_->read(key).number();
      } catch (...) {
      }
      if (!readBack || !accepted(*readBack)) throw ZQFanError::makeFirmware(key);
      return;
    } catch (...) {
      const auto failure = std::current_exception();
      if (attempt >= attempts || !retryable(failure)) std::rethrow_exception(failure);
    }
    wait_(spacing);
  }
}

void ZQFanHardware::apply(const ZQFanControlRequest& request) {
  if (request.mode == ZQFanMode::system) {
    restore();
    return;
  }
  const ZQFanSnapshot sample = snapshot();
  const auto targets = request.targets(sample);
  apply(request, sample, targets);
}

void ZQFanHardware::apply(const ZQFanControlRequest& request, const ZQFanSnapshot& snapshot,
                          const std::map<std::int64_t, double>& targets) {
  // Recomputed only to compare fan ids. The speeds may differ from the request's own and are
  // checked against each fan's limits below. The pairwise comparison relies on both maps running
  // in ascending id order.
  const auto expected = request.targets(snapshot);
  const ZQFanError invalid(ZQFanError::invalidRequest);
  if (request.mode == ZQFanMode::system) throw invalid;
  if (!std::equal(targets.begin(), targets.end(), expected.begin(), expected.end(),
                  [](const auto& a, const auto& b) { return a.first == b.first; }))
    throw invalid;
  // A fan's bit of "FS! " exists only for these; checked here, as nothing owned may lack one.
  for (const auto& [id, target] : targets)
    if (!appleSilicon_ && (id < 0 || id >= 64)) throw invalid;
  for (const auto& fan : snapshot.fans) {
    const auto target = targets.find(fan.id);
    if (target == targets.end() || !std::isfinite(target->second) || !fan.controllable()) throw invalid;
    const double effectiveMinimum = *fan.targetRPM(fan.minimumPercent());
    if (target->second < effectiveMinimum || target->second > *fan.maximum) throw invalid;
  }

  // A test mode that is on but not owned here belongs to someone else, and is refused before
  // anything is written. An unreadable key passes, as none is unequal to 1.
  if (appleSilicon_ && !ownsTestMode_ && number("Ftst") == 1.0) throw ZQFanError(ZQFanError::conflict);

  try {
    for (const auto& [id, target] : targets) {
      // A fan already owned skips the conflict check, because its manual state in the snapshot is
      // this object's own doing.
      if (!ownedFans_.contains(id)) {
        const auto reading = std::find_if(snapshot.fans.begin(), snapshot.fans.end(),
                                          [id = id](const ZQFanReading& fan) { return fan.id == id; });
        if (reading == snapshot.fans.end() || reading->manual) throw ZQFanError(ZQFanError::conflict);
        // Owned before the first write, so that a release covers a half-done take-over.
        const std::uint64_t before = appleSilicon_ ? 0 : manualMask();
        take(id, before);
        if (!appleSilicon_) {
          // The mask is read again for each newly taken fan, so bits set for earlier ones are
          // kept: with bit 0 set, before is 1 and taking fan 1 writes 1 | 2 = 3.
          const double mask = double(before | (std::uint64_t(1) << id));
          verifiedWrite("FS! ", mask, [mask](double back) { return back == mask; }, writeAttempts, writeSpacing);
        }
      }
      if (appleSilicon_) {
        driveAppleSilicon(id, target);
      } else {
        verifiedWrite(fanKey(id, "Tg"), target,
                      [target](double back) { return std::abs(back - target) <= targetTolerance; }, writeAttempts,
                      writeSpacing);
      }
    }
  } catch (...) {
    const auto failure = std::current_exception();
    try {
      restore();
    } catch (...) {
      // The take-over's own failure is what the caller needs to hear about.
    }
    std::rethrow_exception(failure);
  }
}

void ZQFanHardware::driveAppleSilicon(std::int64_t fan, double target) {
  const auto manual = [](double back) { return back == 1; };
  const auto reached = [target](double back) { return std::abs(back - target) <= targetTolerance; };
  std::exception_ptr failure;
  try {
    const std::string key = modeKey(fan);
    if (number(key) != 1.0) verifiedWrite(key, 1, manual, writeAttempts, writeSpacing);
    verifiedWrite(fanKey(fan, "Tg"), target, reached, writeAttempts, writeSpacing);
    return;
  } catch (...) {
    failure = std::current_exception();
  }
  // The controller refused the fan outside its test mode: take the test mode and try once more.
  if (number("Ftst")) yieldSystemControl();
  else if (!ownsTestMode_) std::rethrow_exception(failure);
  // The test mode is owned by this point, either just taken or held since an earlier fan. The mode
  // key is probed again and its write gets 40 attempts, up to 39 × 0.1 = 3.9 s of pauses, on top
  // of the settling time.
  verifiedWrite(modeKey(fan), 1, manual, testModeAttempts, testModeSpacing);
  verifiedWrite(fanKey(fan, "Tg"), target, reached, writeAttempts, writeSpacing);
}

void ZQFanHardware::yieldSystemControl() {
  if (ownsTestMode_) return;
  if (number("Ftst") != 0.0) throw ZQFanError(ZQFanError::conflict);
  take(std::nullopt, 0);  // before the write: a release then switches a half-entered test mode off
  verifiedWrite("Ftst", 1, [](double back) { return back == 1; }, writeAttempts, writeSpacing);
  wait_(testModeSettling);
}

void ZQFanHardware::restore() {
  std::exception_ptr firstFailure;
  const auto remember = [&] {
    if (!firstFailure) firstFailure = std::current_exception();
  };
  const auto systemValue = [](double back) { return back == 0 || back == 3; };
  const ZQFanTakeover noteBefore = takeover();

  for (const std::int64_t id : std::vector<std::int64_t>(ownedFans_.begin(), ownedFans_.end())) {
    if (!appleSilicon_) {
      try {
        // Clears this fan's bit alone and leaves the others as they read now: with a mask of 3,
        // fan 0 gives 3 & ~1 = 2. priorMask_ is not written back, as that would undo what other
        // programs changed in the meantime.
        const double mask = double(manualMask() & ~(std::uint64_t(1) << id));
        verifiedWrite("FS! ", mask, [mask](double back) { return back == mask; }, writeAttempts, writeSpacing);
        ownedFans_.erase(id);
      } catch (...) {
        remember();
      }
      continue;
    }
    try {
      const std::string key = modeKey(id);
      if (!systemMode(key)) verifiedWrite(key, 0, systemValue, writeAttempts, writeSpacing);
    } catch (...) {
      remember();
      // Skips clearing the target when the mode could not be handed back, so a fan that may still
      // be manual is not given a target of 0.
      continue;
    }
    try {
      verifiedWrite(fanKey(id, "Tg"), 0, [](double back) { return back == 0; }, clearTargetAttempts, writeSpacing);
    } catch (...) {
      // The system sets its own target again; a stale one left here does no harm.
    }
  }

  if (ownsTestMode_) {
    try {
      verifiedWrite("Ftst", 0, [](double back) { return back == 0; }, writeAttempts, writeSpacing);
      ownsTestMode_ = false;
    } catch (...) {
      remember();
    }
  }
  // On Apple silicon ownership ends here and not after the mode write: with the test mode off,
  // each mode is read once more, and a fan that no longer reads 0 or 3 stays owned. While the test
  // mode is still held, all fans stay owned.
  if (appleSilicon_ && !ownsTestMode_) {
    for (const std::int64_t id : std::vector<std::int64_t>(ownedFans_.begin(), ownedFans_.end()))
      if (systemMode(modeKey(id))) ownedFans_.erase(id);
  }

  // With nothing left owned, an earlier failure is dropped, because the hand-back succeeded after
  // all. If clear() throws, noted_ stays true, so the next restore() tries to clear the note
  // again.
  if (ownedFans_.empty() && !ownsTestMode_) {
    priorMask_ = 0;
    if (noted_) {
      journal_->clear();
      noted_ = false;
    }
    return;
  }
  if (noted_ && takeover() != noteBefore) {
    // A note naming a fan already given back could later make a successor release it from whoever
    // holds it by then.
    try {
      journal_->record(takeover());
    } catch (...) {
    }
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
  // Reached when no step reported a failure and yet a fan stays owned, because its mode did not
  // read as the system's in the last check.
  throw ZQFanError(ZQFanError::unavailable);
}

void ZQFanHardware::adopt(const ZQFanTakeover& left) {
  if (ownedFans_.empty() && !ownsTestMode_) priorMask_ = left.priorMask;
  // With a prior mask of 1 and fans 0 and 1 noted, Intel adopts only fan 1: fan 0 was manual
  // before the take-over and is not ours to release.
  for (const std::int64_t fan : left.fans)
    if (appleSilicon_ || (fan >= 0 && fan < 64 && !bitSet(left.priorMask, fan))) ownedFans_.insert(fan);
  if (appleSilicon_ && left.testMode) ownsTestMode_ = true;
  if (!journal_) return;
  noted_ = true;
  try {
    journal_->record(takeover());
  } catch (...) {
    // The note left behind still names these fans; restore() clears it all the same.
  }
}

ZQFanTakeover ZQFanHardware::takeover() const { return ZQFanTakeover{ownedFans_, priorMask_, ownsTestMode_}; }

void ZQFanHardware::take(std::optional<std::int64_t> fan, std::uint64_t maskBefore) {
  ZQFanTakeover next = takeover();
  // Only the first take-over sets the prior mask. Taking fan 0 and then fan 1 from a mask of 0
  // passes in 0 and then 1; storing that 1 would make adopt() see fan 0 as manual beforehand and
  // skip it.
  if (next.fans.empty() && !next.testMode) next.priorMask = maskBefore;
  if (fan) next.fans.insert(*fan);
  else next.testMode = true;
  if (journal_) {
    noted_ = true;  // even a failed record may have replaced the note
    // If this throws, the lines below do not run: the new take-over is not owned, and the caller's
    // forcing write does not happen.
    journal_->record(next);
  }
  if (fan) ownedFans_.insert(*fan);
  else ownsTestMode_ = true;
  priorMask_ = next.priorMask;
}

ZQFanTakeover ZQFanHardware::forced() {
  // Read without number(), so that an unreadable controller raises its failure and is not mistaken
  // for one with nothing forced.
  const auto count = smc_->read("FNum").number();
  if (!validFanCount(count)) throw ZQFanError(ZQFanError::unavailable);
  ZQFanTakeover forced;
  if (!appleSilicon_) {
    const auto mask = smc_->read("FS! ").number();
    if (!mask) throw ZQFanError(ZQFanError::unavailable);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(*count); ++i)
      if (bitSet(maskFrom(mask), i)) forced.fans.insert(i);
    return forced;
  }
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(*count); ++i) {
    const auto mode = smc_->read(modeKey(i)).number();
    if (mode != 0.0 && mode != 3.0) forced.fans.insert(i);
  }
  try {
    forced.testMode = smc_->read("Ftst").number() == 1.0;
  } catch (const ZQSMCFailure& failure) {
    if (failure.command() != keyInformationCommand || failure.firmwareResult() != keyNotFound) throw;
  }
  return forced;
}

void ZQFanHardware::verifySystemControl() {
  const auto count = smc_->read("FNum").number();
  if (!validFanCount(count)) throw ZQFanError(ZQFanError::unavailable);
  const ZQFanError conflict(ZQFanError::conflict);
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(*count); ++i) {
    if (appleSilicon_) {
      const auto mode = smc_->read(modeKey(i)).number();
      if (mode != 0.0 && mode != 3.0) throw conflict;
    } else {
      const auto mask = smc_->read("FS! ").number();
      if (!mask || bitSet(maskFrom(mask), i)) throw conflict;
    }
  }
  if (!appleSilicon_) return;
  std::optional<double> testMode;
  try {
    testMode = smc_->read("Ftst").number();
  } catch (const ZQSMCFailure& failure) {
    if (failure.command() == keyInformationCommand && failure.firmwareResult() == keyNotFound) return;
    throw;
  }
  // Stricter than forced(), which looks for 1: here any value other than 0, or no number at all,
  // is a conflict.
  if (testMode != 0.0) throw conflict;
}
