/*
 * Exercises the simulated SMC on a manual clock, covering fan control, temperatures, permissions,
 * key tables, machine profiles and injected faults. Machine turns each operation into a command
 * block and passes it to the controller's handle; reads and writes first ask for the key's type
 * and size, then decode or encode the value. Time passes only through run, so a test sets load or
 * targets, advances the clock and then reads. Some steps go past the command blocks and use
 * setLoad, admin, hold or dump directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ZQVirtualSMC.h"

namespace {

using namespace ZQAppleSMC;

// One simulated machine on a clock the test moves, spoken to through command blocks.
struct Machine {
  double now = 1000;
  ZQVirtualSMC smc;

  // The clock lambda captures this, so a Machine must stay where it was built; a copy would still
  // read the old object's time. Declaring now before smc also means the clock has its value before
  // the controller is constructed. The 3.5 is the test-mode delay in seconds that the
  // apple-silicon test relies on.
  explicit Machine(const std::string& profile = "intel")
      : smc(ZQVirtualSMC::Options{profile, 3.5, [this] { return now; }}) {}

  ZQAppleSMCReply call(std::uint8_t command, const std::string& key, std::uint32_t size = 0,
                       const std::vector<std::uint8_t>& data = {}, uid_t caller = 0, std::uint32_t index = 0) {
    return smc.handle(request(command, key, size, data, index), caller);
  }
  std::pair<std::string, std::uint32_t> info(const std::string& key) {
    const auto reply = call(keyInformation, key);
    EXPECT_EQ(reply.block[resultOffset], 0) << key;
    return {*unpack(word(reply.block, typeOffset)), word(reply.block, sizeOffset)};
  }
  // Uses the size reported by info, since a read with another size is refused. A value that can't
  // be decoded becomes NAN, which fails every comparison the tests make.
  double read(const std::string& key) {
    const auto [type, size] = info(key);
    const auto reply = call(readKey, key, size);
    EXPECT_EQ(reply.block[resultOffset], 0) << key;
    return decode(type, std::span(reply.block).subspan(dataOffset, size)).value_or(NAN);
  }
  // Returns the reply unchecked so that tests can also examine refused writes; the information
  // call before it still has to succeed.
  ZQAppleSMCReply write(const std::string& key, double value, uid_t caller = 0) {
    const auto [type, size] = info(key);
    return call(writeKey, key, size, *encode(type, size, value), caller);
  }
  void run(double seconds) { now += seconds; }
};

}  // namespace

TEST(VirtualSMC, SystemPolicyOverwritesTargetsUntilAFanIsForced) {
  Machine mac;
  EXPECT_EQ(mac.read("FNum"), 2);
  EXPECT_LT(mac.read("TC0P"), 50) << "an idle machine";
  EXPECT_EQ(mac.read("F0Tg"), 1200);

  // A target written without taking the fan over lasts until the controller's next step.
  mac.write("F0Tg", 4000);
  EXPECT_EQ(mac.read("F0Tg"), 4000);
  mac.run(0.2);
  EXPECT_EQ(mac.read("F0Tg"), 1200);

  mac.smc.setLoad(100);
  mac.run(60);
  EXPECT_GT(mac.read("TC0P"), 70);
  EXPECT_GT(mac.read("F0Tg"), 4000) << "the policy speeds the fans up";
  EXPECT_NEAR(mac.read("F0Ac"), mac.read("F0Tg"), 50);

  // Each bit of this key forces one fan. 0b01 takes fan 0 and leaves fan 1 to the policy, which is
  // why F1Tg stays above 2000 under load.
  mac.write("FS! ", 0b01);
  mac.write("F0Tg", 2000);
  mac.run(30);
  EXPECT_EQ(mac.read("F0Tg"), 2000);
  EXPECT_NEAR(mac.read("F0Ac"), 2000, 1);
  EXPECT_GT(mac.read("F1Tg"), 2000);
  const auto fans = mac.smc.dump()["fans"];
  EXPECT_TRUE(fans[0]["forced"]);
  EXPECT_FALSE(fans[1]["forced"]);
}

TEST(VirtualSMC, ActualSpeedFollowsTheTargetWithAOneSecondLag) {
  Machine mac;
  mac.write("FS! ", 0b01);
  mac.write("F0Tg", 5000);
  mac.run(1);
  // After one second the gap of 3800 has closed by 1 - 1/e, about 63 percent, so roughly 3602 is
  // expected. After five seconds about 4974 is reached, hence the 4900 bound below.
  EXPECT_NEAR(mac.read("F0Ac"), 1200 + 3800 * (1 - std::exp(-1.0)), 20);
  mac.run(4);
  EXPECT_GT(mac.read("F0Ac"), 4900);
  // A target below the minimum keeps the fan at its minimum.
  mac.write("F0Tg", 0);
  mac.run(10);
  EXPECT_NEAR(mac.read("F0Ac"), 1200, 1);
}

TEST(VirtualSMC, TemperaturesFollowLoadAndFanSpeed) {
  Machine idle, cooled, starved;
  // Forcing both fans keeps the policy from correcting the speeds, so the two loaded machines
  // differ only in their targets.
  for (Machine* mac : {&cooled, &starved}) {
    mac->smc.setLoad(100);
    mac->write("FS! ", 0b11);
  }
  for (const auto& key : {"F0Tg", "F1Tg"}) {
    cooled.write(key, 6000);
    starved.write(key, 1200);
  }
  for (Machine* mac : {&idle, &cooled, &starved}) mac->run(120);
  EXPECT_LT(idle.read("TC0P"), 50);
  EXPECT_GT(cooled.read("TC0P"), 70);
  EXPECT_GT(starved.read("TC0P"), cooled.read("TC0P") + 10);
  EXPECT_GT(starved.read("TC0P"), 90) << "a loaded machine with its fans held low overheats";

  // A temperature set by hand stays there.
  idle.smc.set("TC0P", 97);
  idle.run(60);
  EXPECT_EQ(idle.read("TC0P"), 97);
}

TEST(VirtualSMC, CommandsPrivilegeAndTheKeyTable) {
  Machine mac;
  struct Row {
    const char* name;
    ZQAppleSMCReply reply;
    std::uint8_t result;
    kern_return_t kernel;
  };
  // The calls run in order while the table is being built, so the F0Tg check after the loop sees
  // the effect of them all.
  const Row rows[] = {
      {"missing key", mac.call(keyInformation, "ZZZZ"), Result::keyNotFound, KERN_SUCCESS},
      {"wrong size", mac.call(readKey, "F0Ac", 4), Result::sizeMismatch, KERN_SUCCESS},
      {"read-only key", mac.write("F0Ac", 3000), Result::notWritable, KERN_SUCCESS},
      {"not root", mac.write("F0Tg", 3000, 501), 0, kIOReturnNotPrivileged},
      {"unknown command", mac.call(7, "F0Ac"), Result::badCommand, KERN_SUCCESS},
      {"past the last index", mac.call(keyAtIndex, "    ", 0, {}, 0, 10000), Result::indexOutOfRange, KERN_SUCCESS},
  };
  for (const auto& row : rows) {
    // Both results matter: the caller without privilege gets a kernel error while the block's
    // result byte stays 0.
    EXPECT_EQ(row.reply.block[resultOffset], row.result) << row.name;
    EXPECT_EQ(row.reply.kernelResult, row.kernel) << row.name;
  }
  EXPECT_EQ(mac.read("F0Tg"), 1200) << "refused writes change nothing";

  // "#KEY" counts exactly the indexes that answer, in ascending byte order.
  const auto count = static_cast<std::uint32_t>(mac.read("#KEY"));
  std::string previous;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto reply = mac.call(keyAtIndex, "    ", 0, {}, 0, i);
    ASSERT_EQ(reply.block[resultOffset], 0);
    const std::string key = *unpack(word(reply.block, keyOffset));
    // Strictly ascending order also rules out a key being listed twice.
    EXPECT_LT(previous, key);
    previous = key;
  }
  // Indexes start at 0, so count itself is the first one past the end.
  EXPECT_NE(mac.call(keyAtIndex, "    ", 0, {}, 0, count).block[resultOffset], 0);
  mac.smc.remove("TA0P");
  EXPECT_EQ(mac.read("#KEY"), count - 1);

  // The admin channel checks the caller too: uid 501 is refused what uid 0 may do, and even uid 0
  // can't set 150 percent or an unknown profile.
  EXPECT_TRUE(mac.smc.admin({{"command", "load"}, {"percent", 50}}, 501).contains("error"));
  EXPECT_TRUE(mac.smc.admin({{"command", "load"}, {"percent", 50}}, 0).contains("ok"));
  EXPECT_TRUE(mac.smc.admin({{"command", "load"}, {"percent", 150}}, 0).contains("error"));
  EXPECT_TRUE(mac.smc.admin({{"command", "profile"}, {"name", "pdp-11"}}, 0).contains("error"));
}

TEST(VirtualSMC, ProfilesCarryTheirKeysAndDecoys) {
  struct Row {
    const char* profile;
    const char* fanType;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Row rows[] = {
      {"intel", "fpe2", {"FS! ", "TC0P", "TG0P", "TB0T", "TH0P", "TW0P", "TW1P", "TA0P", "Tp01"}, {"Ftst", "F0Md"}},
      {"intel-t2", "flt ", {"FS! ", "F0Md", "F1Md", "TCHP"}, {"Ftst"}},
      {"apple-silicon", "flt ", {"Ftst", "F0md", "F1md", "Tp01", "Te05", "Tg05"}, {"FS! "}},
  };
  for (const auto& row : rows) {
    Machine mac(row.profile);
    std::map<std::string, std::string> types;
    // The dump stays in a named variable so that it outlives the loop over its keys.
    const ZQJson state = mac.smc.dump();
    for (const auto& key : state["keys"]) types[key["key"]] = key["type"];
    EXPECT_EQ(types["F0Ac"], row.fanType) << row.profile;
    for (const auto& key : row.present) EXPECT_TRUE(types.contains(key)) << row.profile << " " << key;
    for (const auto& key : row.absent) EXPECT_FALSE(types.contains(key)) << row.profile << " " << key;
    EXPECT_EQ(types["TN0D"], "ui16") << row.profile;
    EXPECT_EQ(types["TM1S"], "fp88") << row.profile;
    EXPECT_TRUE(types.contains("tp0C")) << row.profile;
    EXPECT_EQ(mac.read("TA1P"), 0) << row.profile;
    int temperatures = 0;
    // Counts only keys with a capital T and a temperature encoding, so TN0D, TM1S and tp0C add
    // nothing to the total.
    for (const auto& [key, type] : types) temperatures += key[0] == 'T' && (type == "sp78" || type == "flt ");
    EXPECT_GE(temperatures, 30) << row.profile;
  }
}

TEST(VirtualSMC, ModeKeysOfTheT2AndAppleSiliconMachines) {
  Machine t2("intel-t2");
  t2.write("F1Md", 1);
  // F0Md, F1Md and the bit mask show the same state. Mode 1 on fan 1 reads back as 0b10, and
  // writing 0b01 replaces the whole mask, which releases fan 1.
  EXPECT_EQ(t2.read("FS! "), 0b10);
  t2.write("FS! ", 0b01);
  EXPECT_EQ(t2.read("F0Md"), 1);
  EXPECT_EQ(t2.read("F1Md"), 0);
  EXPECT_EQ(t2.write("F0Md", 2).block[resultOffset], Result::notWritable);

  // Apple silicon takes a fan only once the test mode has been on for the configured delay.
  Machine mac("apple-silicon");
  mac.write("F0md", 1);
  EXPECT_EQ(mac.read("F0md"), 0);
  mac.write("Ftst", 1);
  mac.run(3);
  mac.write("F0md", 1);
  EXPECT_EQ(mac.read("F0md"), 0);
  // The first attempt comes 3 seconds after Ftst was set, short of the 3.5 delay; this step brings
  // it to 3.6.
  mac.run(0.6);
  mac.write("F0md", 1);
  EXPECT_EQ(mac.read("F0md"), 1);
  mac.write("F0Tg", 3000);
  mac.run(10);
  EXPECT_EQ(mac.read("F0Tg"), 3000);
  EXPECT_NEAR(mac.read("F0Ac"), 3000, 1);
  mac.write("F0md", 0);
  EXPECT_EQ(mac.read("F0md"), 3) << "a released fan reads 3";
  mac.run(1);
  EXPECT_EQ(mac.read("F0Tg"), 1200) << "and is the system's again";
}

TEST(VirtualSMC, ScriptedFaultsAndHeldFans) {
  Machine mac;
  using Kind = ZQVirtualSMC::Fault::Kind;
  // The last number is how many matching commands the fault affects, so the third read succeeds
  // again.
  mac.smc.addFault({Kind::firmware, "F0Ac", {}, readKey, 0x85, 2});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(mac.call(readKey, "F0Ac", 2).block[resultOffset], 0x85);
  EXPECT_EQ(mac.call(readKey, "F0Ac", 2).block[resultOffset], 0);

  const auto reply = mac.smc.admin(
      {{"command", "fault"},
       {"fault", {{"key", "F0Tg"}, {"command", 5}, {"kind", "readBackOffset"}, {"value", 101}, {"count", 1}}}},
      0);
  ASSERT_TRUE(reply.contains("ok")) << reply;
  // 1200 plus the offset of 101. The single use is spent on the value read, not on the information
  // call that precedes it.
  EXPECT_EQ(mac.read("F0Tg"), 1301);
  EXPECT_EQ(mac.read("F0Tg"), 1200);

  // The cast to unsigned keeps the error code positive, and a double holds any 32-bit integer
  // exactly.
  mac.smc.addFault({Kind::kernel, "FNum", {}, keyInformation, double(std::uint32_t(kIOReturnNotPermitted)), 1});
  const auto refused = mac.call(keyInformation, "FNum");
  EXPECT_EQ(refused.kernelResult, kIOReturnNotPermitted);
  EXPECT_EQ(refused.outputSize, 0u);
  mac.smc.addFault({Kind::outputSize, "FNum", {}, readKey, 40, 1});
  EXPECT_EQ(mac.call(readKey, "FNum", 1).outputSize, 40u);
  // This fault is matched by index 2 instead of by key name, and the next call for that index gets
  // a readable name.
  mac.smc.addFault({Kind::nonASCIIName, "", 2, keyAtIndex, 0, 1});
  EXPECT_FALSE(unpack(word(mac.call(keyAtIndex, "    ", 0, {}, 0, 2).block, keyOffset)));
  EXPECT_TRUE(unpack(word(mac.call(keyAtIndex, "    ", 0, {}, 0, 2).block, keyOffset)));

  mac.smc.hold(1);
  mac.run(5);
  EXPECT_EQ(mac.read("FS! "), 0b10);
  EXPECT_TRUE(mac.smc.dump()["fans"][1]["forced"]);

  Machine appleSilicon("apple-silicon");
  // Holding a fan sets its mode and Ftst together at once, without the delay that a written F0md
  // has to wait for.
  appleSilicon.smc.hold(0);
  EXPECT_EQ(appleSilicon.read("F0md"), 1);
  EXPECT_EQ(appleSilicon.read("Ftst"), 1);
}
