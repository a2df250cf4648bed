#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

#include "IOKitLib.h"
#include "ZQAppleSMCProtocol.h"
#include "ZQFanHardware.h"
#include "ZQFanLocalization.h"

namespace {

ZQSMCValue make(const std::string& type, double number) {
  const std::size_t size = type == "flt " || type == "ui32" ? 4 : type == "ui8 " ? 1 : 2;
  return ZQSMCValue{type, *ZQAppleSMC::encode(type, size, number)};
}

ZQSMCFailure missingKey(const std::string& key) { return ZQSMCFailure(key, 9, 0, 0x84, 0, 80); }

// A controller made of a key table. Reads and writes are logged; a key without a value reads as missing
// (command 9, 0x84). Writes store the value, then `afterWrite` may change what the controller keeps.
class ScriptedSMC final : public ZQSMCTransport {
 public:
  std::map<std::string, ZQSMCValue> values;
  std::map<std::string, std::function<void()>> readFailures;   // called (to throw) on each read of a key
  std::map<std::string, std::function<void()>> writeFailures;  // called (to throw) on each write of a key
  std::function<void(const std::string&, ZQSMCValue&)> afterWrite;
  std::vector<std::string> extraKeys;
  int failingListings = 0;
  int listings = 0;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, double>> writes;

  ZQSMCValue read(const std::string& key) override {
    log.push_back("read " + key);
    if (auto failure = readFailures.find(key); failure != readFailures.end()) failure->second();
    auto found = values.find(key);
    if (found == values.end()) throw missingKey(key);
    return found->second;
  }
  void write(const std::string& key, const ZQSMCValue& value) override {
    log.push_back("write " + key);
    writes.emplace_back(key, value.number().value_or(NAN));
    if (auto failure = writeFailures.find(key); failure != writeFailures.end()) failure->second();
    ZQSMCValue& stored = values.at(key);
    stored = value;
    if (afterWrite) afterWrite(key, stored);
  }
  std::vector<std::string> keys() override {
    ++listings;
    if (failingListings > 0) {
      --failingListings;
      throw ZQSMCFailure("    ", 8, 0, 0x81, 0, 80);
    }
    std::vector<std::string> result = extraKeys;
    for (const auto& [key, value] : values) result.push_back(key);
    return result;
  }

  std::vector<double> writesOf(const std::string& key) const {
    std::vector<double> result;
    for (const auto& [k, v] : writes)
      if (k == key) result.push_back(v);
    return result;
  }
  std::optional<double> number(const std::string& key) const { return values.at(key).number(); }
};

// A two-fan Intel laptop at rest.
std::shared_ptr<ScriptedSMC> intelMac() {
  auto smc = std::make_shared<ScriptedSMC>();
  smc->values = {
      {"FNum", make("ui8 ", 2)},    {"FS! ", make("ui16", 0)},    {"F0Ac", make("fpe2", 2000)},
      {"F0Mn", make("fpe2", 1200)}, {"F0Mx", make("fpe2", 6000)}, {"F0Tg", make("fpe2", 2000)},
      {"F1Ac", make("fpe2", 1800)}, {"F1Mn", make("fpe2", 1200)}, {"F1Mx", make("fpe2", 5600)},
      {"F1Tg", make("fpe2", 1800)}, {"TC0P", make("sp78", 50)},   {"TG0P", make("sp78", 45)},
  };
  return smc;
}

// Two Apple-silicon fans: fan 0 has the mode key "F0md", fan 1 only "F1Md".
std::shared_ptr<ScriptedSMC> appleSiliconMac() {
  auto smc = std::make_shared<ScriptedSMC>();
  smc->values = {
      {"FNum", make("ui8 ", 2)},    {"Ftst", make("ui8 ", 0)},    {"F0md", make("ui8 ", 0)},
      {"F1Md", make("ui8 ", 0)},    {"F0Ac", make("flt ", 2000)}, {"F0Mn", make("flt ", 1200)},
      {"F0Mx", make("flt ", 5700)}, {"F0Tg", make("flt ", 2000)}, {"F1Ac", make("flt ", 2000)},
      {"F1Mn", make("flt ", 1200)}, {"F1Mx", make("flt ", 5700)}, {"F1Tg", make("flt ", 2000)},
      {"Tp01", make("flt ", 55)},
  };
  return smc;
}

// Notes take-overs into the controller's own log, so that their order against the writes shows.
class LoggingJournal final : public ZQFanTakeoverJournal {
 public:
  explicit LoggingJournal(std::shared_ptr<ScriptedSMC> smc) : smc_(std::move(smc)) {}
  bool failing = false;
  std::optional<ZQFanTakeover> note;

  void record(const ZQFanTakeover& takeover) override {
    std::string line = "record";
    for (const auto fan : takeover.fans) line += " " + std::to_string(fan);
    if (takeover.testMode) line += " test";
    smc_->log.push_back(line + " prior " + std::to_string(takeover.priorMask));
    if (failing) throw ZQFanError(ZQFanError::takeoverRecord);
    note = takeover;
  }
  void clear() override {
    smc_->log.push_back("clear");
    note.reset();
  }

 private:
  std::shared_ptr<ScriptedSMC> smc_;
};

struct Rig {
  std::shared_ptr<ScriptedSMC> smc;
  std::vector<double> waits;
  std::shared_ptr<LoggingJournal> journal;
  ZQFanHardware hardware;

  struct Journalled {};
  Rig(std::shared_ptr<ScriptedSMC> controller, bool appleSilicon)
      : smc(std::move(controller)), hardware(smc, appleSilicon, [this](double s) { waits.push_back(s); }) {}
  Rig(std::shared_ptr<ScriptedSMC> controller, bool appleSilicon, Journalled)
      : smc(std::move(controller)),
        journal(std::make_shared<LoggingJournal>(smc)),
        hardware(smc, appleSilicon, [this](double s) { waits.push_back(s); }, journal) {}

  // The journal's lines and the writes, in order.
  std::vector<std::string> journalAndWrites() const {
    std::vector<std::string> result;
    for (const auto& line : smc->log)
      if (!line.starts_with("read ")) result.push_back(line);
    return result;
  }
};

ZQFanControlRequest manualRequest(double fan0, double fan1) {
  return ZQFanControlRequest{ZQFanMode::manual, {{0, fan0}, {1, fan1}}, {}};
}

template <class F>
ZQFanError fanError(F&& f) {
  try {
    f();
  } catch (const ZQFanError& error) {
    return error;
  }
  ADD_FAILURE() << "no ZQFanError thrown";
  return ZQFanError(ZQFanError::signing);
}

const std::string fanCountError = "未能读取这台 Mac 的风扇信息。";

}  // namespace

// ---- Sampling ----

TEST(FanHardwareSampling, FanCountRules) {
  struct Row {
    std::optional<ZQSMCValue> count;  // none: unreadable
    std::optional<std::int64_t> fanCount;
  };
  const Row rows[] = {
      {make("ui8 ", 0), 0}, {make("ui8 ", 2), 2},           {make("ui8 ", 9), std::nullopt},
      {make("flt ", 2.5), std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    auto smc = intelMac();
    if (row.count) smc->values["FNum"] = *row.count;
    else smc->values.erase("FNum");
    const auto snapshot = Rig(smc, false).hardware.snapshot();
    EXPECT_EQ(snapshot.fanCount, row.fanCount);
    EXPECT_EQ(snapshot.fans.size(), std::size_t(row.fanCount.value_or(0)));
    if (row.fanCount) EXPECT_FALSE(snapshot.error);
    else EXPECT_EQ(snapshot.error, ZQFanLocalization::string(fanCountError));
    EXPECT_EQ(snapshot.temperatures.size(), 2u) << "temperatures are sampled whatever the fan count";
  }
}

TEST(FanHardwareSampling, FanNamesValuesAndLimits) {
  for (const auto& [count, names] : std::vector<std::pair<int, std::vector<std::string>>>{
           {1, {"风扇 1"}}, {2, {"左风扇", "右风扇"}}, {3, {"风扇 1", "风扇 2", "风扇 3"}}}) {
    auto smc = intelMac();
    smc->values["FNum"] = make("ui8 ", count);
    for (const char* suffix : {"Ac", "Mn", "Mx", "Tg"}) smc->values[std::string("F2") + suffix] = make("fpe2", 3000);
    const auto snapshot = Rig(smc, false).hardware.snapshot();
    ASSERT_EQ(snapshot.fans.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(snapshot.fans[i].id, std::int64_t(i));
      EXPECT_EQ(snapshot.fans[i].name, names[i]);
    }
  }

  struct Row {
    std::optional<ZQSMCValue> maximum;
    std::optional<double> read;
  };
  const Row rows[] = {
      {make("flt ", 30000), 30000},       {make("flt ", 30000.5), std::nullopt}, {make("flt ", -1), std::nullopt},
      {ZQSMCValue{"flt ", {0x00, 0x00, 0x80, 0x7F}}, std::nullopt}, {ZQSMCValue{"ch8*", {1, 2}}, std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    auto smc = intelMac();
    if (row.maximum) smc->values["F0Mx"] = *row.maximum;
    else smc->values.erase("F0Mx");
    const auto fan = Rig(smc, false).hardware.snapshot().fans.at(0);
    EXPECT_EQ(fan.maximum, row.read);
    EXPECT_EQ(fan.rpm, 2000);
    EXPECT_EQ(fan.minimum, 1200);
    EXPECT_EQ(fan.target, 2000);
  }
}

TEST(FanHardwareSampling, ManualStateOfEachVariant) {
  auto intel = intelMac();
  intel->values["FS! "] = make("ui16", 0b10);
  auto fans = Rig(intel, false).hardware.snapshot().fans;
  EXPECT_FALSE(fans[0].manual);
  EXPECT_TRUE(fans[1].manual);

  intel->readFailures["FS! "] = [] { throw ZQSMCFailure("FS! ", 5, 0, 0x81, 0, 80); };
  fans = Rig(intel, false).hardware.snapshot().fans;
  EXPECT_FALSE(fans[0].manual || fans[1].manual);

  // Fan 0 is read through "F0md"; fan 1 has none and falls back to "F1Md".
  auto appleSilicon = appleSiliconMac();
  appleSilicon->values["F0md"] = make("ui8 ", 1);
  appleSilicon->values["F1Md"] = make("ui8 ", 1);
  fans = Rig(appleSilicon, true).hardware.snapshot().fans;
  EXPECT_TRUE(fans[0].manual && fans[1].manual);
  appleSilicon->values["F0md"] = make("ui8 ", 3);
  EXPECT_FALSE(Rig(appleSilicon, true).hardware.snapshot().fans[0].manual);
}

TEST(FanHardwareSampling, TemperatureFiltersAndNames) {
  auto smc = intelMac();
  smc->values = {{"FNum", make("ui8 ", 0)},
                 {"TC0P", make("flt ", 130)},
                 {"TA0P", make("sp78", 0)},
                 {"TA1P", make("sp78", -5)},
                 {"TB0T", make("flt ", 130.01)},
                 {"TN0D", make("ui16", 50)},
                 {"tp0C", make("sp78", 50)},
                 {"TW0P", make("sp78", 40)},
                 {"TW1P", make("sp78", 41)},
                 {"Tp01", make("flt ", 60)},
                 {"TH0P", make("sp78", 35)},
                 {"TB1T", make("sp78", 30)},
                 {"Tg05", make("flt ", 48)},
                 {"TG0P", make("sp78", 47)}};
  smc->extraKeys = {"TZZZ"};  // listed but unreadable: skipped

  using Expected = std::vector<ZQTemperatureReading>;
  const Expected intel{{"TB1T", "电池 · TB1T", ZQThermalGroup::battery, 30},
                       {"TC0P", "CPU · TC0P", ZQThermalGroup::cpu, 130},
                       {"TG0P", "GPU · TG0P", ZQThermalGroup::gpu, 47},
                       {"TH0P", "存储 · TH0P", ZQThermalGroup::storage, 35},
                       {"TW0P", "无线网卡", ZQThermalGroup::wireless, 40},
                       {"TW1P", "TW1P", ZQThermalGroup::other, 41},
                       {"Tg05", "GPU · Tg05", ZQThermalGroup::gpu, 48},
                       {"Tp01", "Tp01", ZQThermalGroup::other, 60}};
  EXPECT_EQ(Rig(smc, false).hardware.snapshot().temperatures, intel);

  Expected appleSilicon = intel;
  appleSilicon[7] = {"Tp01", "CPU 核心 · Tp01", ZQThermalGroup::cpu, 60};
  EXPECT_EQ(Rig(smc, true).hardware.snapshot().temperatures, appleSilicon);
}

TEST(FanHardwareSampling, KeysAreDiscoveredOnceAndRetriedUntilThen) {
  Rig rig(intelMac(), false);
  rig.smc->failingListings = 1;
  EXPECT_TRUE(rig.hardware.snapshot().temperatures.empty());
  EXPECT_EQ(rig.hardware.snapshot().temperatures.size(), 2u);
  rig.smc->values["TC1C"] = make("sp78", 60);  // appears later: not seen, the list is kept
  rig.smc->log.clear();
  EXPECT_EQ(rig.hardware.snapshot().temperatures.size(), 2u);
  EXPECT_EQ(rig.smc->listings, 2);
  // After discovery a sample costs one "FNum", four reads per fan, one "FS! " for all of them and one
  // per temperature key.
  EXPECT_EQ(rig.smc->log, (std::vector<std::string>{"read FNum", "read F0Ac", "read F0Mn", "read F0Mx", "read F0Tg",
                                                    "read FS! ", "read F1Ac", "read F1Mn", "read F1Mx", "read F1Tg",
                                                    "read TC0P", "read TG0P"}));
}

// ---- Take-over, control and release (Intel) ----

TEST(FanHardwareControl, TakesOverFanByFanAndGivesBackExactlyThat) {
  Rig rig(intelMac(), false);
  rig.hardware.apply(manualRequest(50, 60));
  EXPECT_EQ(rig.smc->writesOf("FS! "), (std::vector<double>{0b01, 0b11}));
  EXPECT_EQ(rig.smc->writesOf("F0Tg"), std::vector<double>{3000});
  EXPECT_EQ(rig.smc->writesOf("F1Tg"), std::vector<double>{3360});

  // Owned fans are driven without a second take-over.
  rig.hardware.apply(manualRequest(70, 60));
  EXPECT_EQ(rig.smc->writesOf("FS! ").size(), 2u);
  EXPECT_EQ(rig.smc->writesOf("F0Tg"), (std::vector<double>{3000, 4200}));

  // A fan another program forces meanwhile (bit 2) is left alone by the release.
  rig.smc->values["FS! "] = make("ui16", 0b111);
  rig.hardware.restore();
  EXPECT_EQ(rig.smc->writesOf("FS! "), (std::vector<double>{0b01, 0b11, 0b110, 0b100}));
  EXPECT_TRUE(rig.waits.empty());

  rig.smc->log.clear();
  rig.hardware.restore();
  EXPECT_TRUE(rig.smc->log.empty()) << "nothing owned, nothing touched";
}

TEST(FanHardwareControl, AFanForcedByAnotherProgramIsAConflictAndStaysForced) {
  Rig rig(intelMac(), false);
  rig.smc->values["FS! "] = make("ui16", 0b01);
  EXPECT_EQ(fanError([&] { rig.hardware.apply(manualRequest(50, 50)); }).kind(), ZQFanError::conflict);
  EXPECT_TRUE(rig.smc->writes.empty());
  EXPECT_EQ(rig.smc->number("FS! "), 0b01);
}

TEST(FanHardwareControl, TargetReadBackWithin100RpmAndRetriesThenRelease) {
  for (const double offset : {100.0, 101.0}) {
    Rig rig(intelMac(), false);
    // The controller keeps 100 (or 101) rpm more than it is told.
    rig.smc->afterWrite = [offset](const std::string& key, ZQSMCValue& stored) {
      if (key == "F0Tg") stored = make("fpe2", *stored.number() + offset);
    };
    const ZQFanControlRequest request{ZQFanMode::manual, {{0, 2500.0 / 60}, {1, 50}}, {}};
    if (offset == 100) {
      rig.hardware.apply(request);
      EXPECT_EQ(rig.smc->writesOf("F0Tg"), std::vector<double>{2500});
      EXPECT_TRUE(rig.waits.empty());
      continue;
    }
    const ZQFanError error = fanError([&] { rig.hardware.apply(request); });
    EXPECT_EQ(error, ZQFanError::makeFirmware("F0Tg"));
    EXPECT_EQ(rig.smc->writesOf("F0Tg").size(), 8u);
    EXPECT_EQ(rig.waits, std::vector<double>(7, 0.05));
    EXPECT_EQ(rig.smc->writesOf("FS! "), (std::vector<double>{0b01, 0b00})) << "fan 0 given back, fan 1 never taken";
  }
}

TEST(FanHardwareControl, RetryRule) {
  struct Row {
    const char* name;
    std::function<void()> failure;
    std::size_t attempts;
  };
  const Row rows[] = {
      {"not privileged", [] { throw ZQSMCFailure("F0Tg", 6, std::uint32_t(kIOReturnNotPrivileged), 0, 0, 0); }, 1},
      {"not permitted", [] { throw ZQSMCFailure("F0Tg", 6, std::uint32_t(kIOReturnNotPermitted), 0, 0, 0); }, 1},
      {"key missing", [] { throw missingKey("F0Tg"); }, 1},
      {"permission", [] { throw ZQFanError(ZQFanError::permission); }, 1},
      {"foreign error", [] { throw std::runtime_error("disk on fire"); }, 1},
      {"controller busy", [] { throw ZQSMCFailure("F0Tg", 6, 0, 0x81, 0, 80); }, 8},
      {"missing key on write", [] { throw ZQSMCFailure("F0Tg", 6, 0, 0x84, 0, 80); }, 8},
      {"short reply", [] { throw ZQSMCFailure("F0Tg", 6, 0, 0, 0, 40); }, 8},
  };
  for (const auto& row : rows) {
    Rig rig(intelMac(), false);
    rig.smc->writeFailures["F0Tg"] = row.failure;
    EXPECT_ANY_THROW(rig.hardware.apply(manualRequest(50, 50))) << row.name;
    EXPECT_EQ(rig.smc->writesOf("F0Tg").size(), row.attempts) << row.name;
    EXPECT_EQ(rig.waits.size(), row.attempts - 1) << row.name;
    EXPECT_EQ(rig.smc->number("FS! "), 0) << row.name << ": everything is given back";
  }

  // The failure itself reaches the caller.
  Rig rig(intelMac(), false);
  rig.smc->writeFailures["F0Tg"] = rows[0].failure;
  try {
    rig.hardware.apply(manualRequest(50, 50));
    FAIL();
  } catch (const ZQSMCFailure& failure) {
    EXPECT_EQ(failure.kernelResult(), std::uint32_t(kIOReturnNotPrivileged));
  }
}

TEST(FanHardwareControl, TargetsAreValidatedBeforeAnythingIsWritten) {
  Rig rig(intelMac(), false);
  rig.smc->values["F0Mn"] = make("fpe2", 300);  // effective minimum: 10 % of 6000
  const ZQFanControlRequest request{ZQFanMode::maximum, {}, {}};
  const auto snapshot = rig.hardware.snapshot();
  struct Row {
    const char* name;
    std::map<std::int64_t, double> targets;
    bool valid;
  };
  const Row rows[] = {
      {"effective minimum", {{0, 600}, {1, 1200}}, true},
      {"maximum", {{0, 6000}, {1, 5600}}, true},
      {"1 rpm below", {{0, 599}, {1, 1200}}, false},
      {"above maximum", {{0, 6001}, {1, 1200}}, false},
      {"not finite", {{0, NAN}, {1, 1200}}, false},
      {"missing fan", {{0, 600}}, false},
      {"extra fan", {{0, 600}, {1, 1200}, {2, 1200}}, false},
  };
  for (const auto& row : rows) {
    rig.smc->writes.clear();
    if (row.valid) {
      EXPECT_NO_THROW(rig.hardware.apply(request, snapshot, row.targets)) << row.name;
      EXPECT_EQ(rig.smc->writesOf("F0Tg").back(), row.targets.at(0)) << row.name;
    } else {
      EXPECT_EQ(fanError([&] { rig.hardware.apply(request, snapshot, row.targets); }).kind(),
                ZQFanError::invalidRequest)
          << row.name;
      EXPECT_TRUE(rig.smc->writes.empty()) << row.name;
    }
  }
  EXPECT_EQ(fanError([&] { rig.hardware.apply(ZQFanControlRequest{}, snapshot, {}); }).kind(),
            ZQFanError::invalidRequest);

  // A fan with no bit in the Intel mask.
  auto beyondMask = snapshot;
  beyondMask.fans[1].id = 64;
  rig.smc->writes.clear();
  EXPECT_EQ(fanError([&] { rig.hardware.apply(request, beyondMask, {{0, 6000}, {64, 5600}}); }).kind(),
            ZQFanError::invalidRequest);
  EXPECT_TRUE(rig.smc->writes.empty());
}

TEST(FanHardwareControl, SystemModeReleasesWithoutSampling) {
  Rig rig(intelMac(), false);
  rig.hardware.apply(manualRequest(50, 50));
  rig.smc->log.clear();
  rig.hardware.apply(ZQFanControlRequest{});
  EXPECT_EQ(rig.smc->number("FS! "), 0);
  EXPECT_EQ(std::count(rig.smc->log.begin(), rig.smc->log.end(), "read FNum"), 0);
}

TEST(FanHardwareControl, AFailedReleaseKeepsTheFanOwnedForTheNextTry) {
  Rig rig(intelMac(), false);
  rig.hardware.apply(manualRequest(50, 50));
  rig.smc->writeFailures["FS! "] = [] { throw ZQSMCFailure("FS! ", 6, std::uint32_t(kIOReturnNotPrivileged), 0, 0, 0); };
  EXPECT_THROW(rig.hardware.restore(), ZQSMCFailure);
  rig.smc->writeFailures.clear();
  rig.hardware.restore();
  EXPECT_EQ(rig.smc->number("FS! "), 0);
}

TEST(FanHardwareControl, VerifySystemControlIntel) {
  Rig rig(intelMac(), false);
  EXPECT_NO_THROW(rig.hardware.verifySystemControl());
  EXPECT_TRUE(rig.smc->writes.empty());
  rig.smc->values["FS! "] = make("ui16", 0b10);
  EXPECT_EQ(fanError([&] { rig.hardware.verifySystemControl(); }).kind(), ZQFanError::conflict);
  rig.smc->values.erase("FNum");
  EXPECT_THROW(rig.hardware.verifySystemControl(), ZQSMCFailure);
}

// ---- Apple silicon ----

TEST(FanHardwareAppleSilicon, TakesTheTestModeWhenRefusedAndWaitsOnce) {
  Rig rig(appleSiliconMac(), true);
  // The controller drops manual-mode writes until the test mode has been on for three more tries.
  int triesInTestMode = 0;
  rig.smc->afterWrite = [&](const std::string& key, ZQSMCValue& stored) {
    const bool mode = key == "F0md" || key == "F1Md";
    if (mode && stored.number() == 1.0 && (rig.smc->number("Ftst") != 1.0 || ++triesInTestMode < 3))
      stored = make("ui8 ", 0);
  };
  rig.hardware.apply(manualRequest(50, 50));
  std::vector<double> expected(7, 0.05);       // the manual-mode write outside the test mode
  expected.push_back(3.0);                      // the test mode settles
  expected.insert(expected.end(), 2, 0.1);      // manual mode in test mode, third try
  EXPECT_EQ(rig.waits, expected);
  EXPECT_EQ(rig.smc->number("Ftst"), 1);
  EXPECT_EQ(rig.smc->number("F0md"), 1);
  EXPECT_EQ(rig.smc->number("F1Md"), 1);
  EXPECT_EQ(rig.smc->writesOf("F0Tg"), std::vector<double>{2850});

  // A second apply while the test mode is owned does not pause again.
  rig.waits.clear();
  rig.hardware.apply(manualRequest(60, 60));
  EXPECT_TRUE(rig.waits.empty());

  // Release: the controller reports a released fan as mode 3, which counts as the system's.
  rig.smc->afterWrite = [](const std::string& key, ZQSMCValue& stored) {
    if ((key == "F0md" || key == "F1Md") && stored.number() == 0.0) stored = make("ui8 ", 3);
  };
  rig.hardware.restore();
  EXPECT_EQ(rig.smc->number("F0md"), 3);
  EXPECT_EQ(rig.smc->number("F1Md"), 3);
  EXPECT_EQ(rig.smc->number("Ftst"), 0);
  EXPECT_EQ(rig.smc->writesOf("F0Tg").back(), 0) << "the target is cleared";
  EXPECT_NO_THROW(rig.hardware.verifySystemControl());
  rig.smc->log.clear();
  rig.hardware.restore();
  EXPECT_TRUE(rig.smc->log.empty());
}

TEST(FanHardwareAppleSilicon, TestModeHeldByAnotherProgram) {
  Rig rig(appleSiliconMac(), true);
  rig.smc->values["Ftst"] = make("ui8 ", 1);
  EXPECT_EQ(fanError([&] { rig.hardware.apply(manualRequest(50, 50)); }).kind(), ZQFanError::conflict);
  EXPECT_TRUE(rig.smc->writes.empty());
  EXPECT_EQ(fanError([&] { rig.hardware.verifySystemControl(); }).kind(), ZQFanError::conflict);
}

TEST(FanHardwareAppleSilicon, WithoutATestModeARefusedFanFailsAndIsGivenBack) {
  Rig rig(appleSiliconMac(), true);
  rig.smc->values.erase("Ftst");
  rig.smc->afterWrite = [](const std::string& key, ZQSMCValue& stored) {
    if (key == "F0md" && stored.number() == 1.0) stored = make("ui8 ", 0);
  };
  EXPECT_EQ(fanError([&] { rig.hardware.apply(manualRequest(50, 50)); }), ZQFanError::makeFirmware("F0md"));
  EXPECT_EQ(rig.waits, std::vector<double>(7, 0.05));
  EXPECT_EQ(rig.smc->number("F0md"), 0);
  // No test mode key: the verification passes on the fans alone.
  EXPECT_NO_THROW(rig.hardware.verifySystemControl());
  rig.smc->values["F1Md"] = make("ui8 ", 1);
  EXPECT_EQ(fanError([&] { rig.hardware.verifySystemControl(); }).kind(), ZQFanError::conflict);
}

// ---- The take-over journal ----

TEST(FanHardwareJournal, EachTakeOverIsRecordedBeforeItIsForcedAndClearedOnceAllIsBack) {
  Rig rig(intelMac(), false, Rig::Journalled{});
  rig.smc->values["FS! "] = make("ui16", 0b100);  // bit 2: another program's
  rig.hardware.apply(manualRequest(50, 60));
  EXPECT_EQ(rig.journalAndWrites(), (std::vector<std::string>{"record 0 prior 4", "write FS! ", "write F0Tg",
                                                               "record 0 1 prior 4", "write FS! ", "write F1Tg"}));

  // Fan 0 cannot be handed back this time: the note keeps it, and only it.
  rig.smc->log.clear();
  int refusals = 1;
  rig.smc->writeFailures["FS! "] = [&] {
    if (refusals-- > 0) throw ZQSMCFailure("FS! ", 6, std::uint32_t(kIOReturnNotPrivileged), 0, 0, 0);
  };
  EXPECT_THROW(rig.hardware.restore(), ZQSMCFailure);
  EXPECT_EQ(rig.journalAndWrites(), (std::vector<std::string>{"write FS! ", "write FS! ", "record 0 prior 4"}));

  rig.smc->log.clear();
  rig.hardware.restore();
  EXPECT_EQ(rig.journalAndWrites(), (std::vector<std::string>{"write FS! ", "clear"}));
  EXPECT_EQ(rig.smc->number("FS! "), 0b100);
  rig.smc->log.clear();
  rig.hardware.restore();
  EXPECT_TRUE(rig.smc->log.empty()) << "nothing owned or noted, nothing touched";
}

TEST(FanHardwareJournal, WhatCannotBeRecordedIsNeverForced) {
  struct Case {
    const char* what;
    bool appleSilicon;
  };
  for (const auto& c : {Case{"Intel", false}, Case{"Apple silicon", true}}) {
    Rig rig(c.appleSilicon ? appleSiliconMac() : intelMac(), c.appleSilicon, Rig::Journalled{});
    rig.journal->failing = true;
    EXPECT_EQ(fanError([&] { rig.hardware.apply(manualRequest(50, 50)); }).kind(), ZQFanError::takeoverRecord) << c.what;
    EXPECT_TRUE(rig.smc->writes.empty()) << c.what;
    EXPECT_EQ(rig.smc->log.back(), "clear") << c.what << ": a note the failed record may have left goes too";
  }
}

TEST(FanHardwareJournal, AdoptedFansAreHandedBackButNotThoseAnotherProgramForcedBefore) {
  // A process that died held fan 0; fan 1 was forced by another program before it came.
  Rig intel(intelMac(), false, Rig::Journalled{});
  intel.smc->values["FS! "] = make("ui16", 0b11);
  intel.hardware.adopt(ZQFanTakeover{{0, 1}, 0b10, false});
  EXPECT_TRUE(intel.smc->writes.empty()) << "adopting writes nothing";
  EXPECT_EQ(intel.journal->note, (ZQFanTakeover{{0}, 0b10, false})) << "the note is now this process's";
  intel.hardware.restore();
  EXPECT_EQ(intel.smc->number("FS! "), 0b10);
  EXPECT_FALSE(intel.journal->note);

  // Apple silicon: the fan's mode and the test mode go back.
  Rig appleSilicon(appleSiliconMac(), true, Rig::Journalled{});
  appleSilicon.smc->values["F0md"] = make("ui8 ", 1);
  appleSilicon.smc->values["Ftst"] = make("ui8 ", 1);
  appleSilicon.hardware.adopt(ZQFanTakeover{{0}, 0, true});
  appleSilicon.hardware.restore();
  EXPECT_EQ(appleSilicon.smc->number("F0md"), 0);
  EXPECT_EQ(appleSilicon.smc->number("Ftst"), 0);
  EXPECT_FALSE(appleSilicon.journal->note);
}
