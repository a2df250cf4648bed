/*
 * Runs the SMC client and the fan hardware layer against a simulated controller, or a directory of
 * driver files, and checks both the results and the raw requests. A request goes from the client
 * through the installed in-process backend to RecordingDevice, which logs it and passes it to
 * ZQVirtualSMC; the reply returns the same way. The backend is process-wide and the client looks
 * for it on construction, so each test installs one first and removes it at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "IOKitLib.h"
#include "ZQAppleSMCSysfsBackend.h"
#include "ZQFanHardware.h"
#include "ZQSMCClient.h"
#include "ZQVirtualSMC.h"

namespace {

// Passes every call to the simulated controller, recording the request blocks; `tamper` may change a
// reply on its way back.
class RecordingDevice final : public ZQAppleSMCDevice {
 public:
  explicit RecordingDevice(std::shared_ptr<ZQVirtualSMC> smc) : smc_(std::move(smc)) {}
  ZQAppleSMCReply handle(const ZQAppleSMCBlock& input, uid_t caller) override {
    // Logged before the call, so requests that the controller goes on to refuse are counted too.
    requests.push_back(input);
    ZQAppleSMCReply reply = smc_->handle(input, caller);
    if (tamper) tamper(reply);
    return reply;
  }
  std::vector<ZQAppleSMCBlock> requests;
  std::function<void(ZQAppleSMCReply&)> tamper;

  // Byte 42 of a block is the command: 9 asks for key information, 5 reads, 6 writes and 8 asks
  // for the key at an index.
  std::vector<int> commands() const {
    std::vector<int> result;
    for (const auto& block : requests) result.push_back(block[42]);
    return result;
  }

 private:
  std::shared_ptr<ZQVirtualSMC> smc_;
};

// A simulated controller as this process's "AppleSMC" service. Its clock moves only when a test moves
// `now`, so nothing changes between two calls unless the test says so.
struct SimulatedController {
  // Shared with the clock lambda, which holds its own reference, so the clock stays valid for as
  // long as the simulated controller uses it.
  std::shared_ptr<double> now = std::make_shared<double>(1000);
  std::shared_ptr<ZQVirtualSMC> smc;
  std::shared_ptr<RecordingDevice> device;

  // `caller` is the user the controller believes is asking, whatever user runs the tests; 0 is
  // root.
  explicit SimulatedController(uid_t caller = 0, const std::string& profile = "intel") {
    smc = std::make_shared<ZQVirtualSMC>(ZQVirtualSMC::Options{profile, 3.5, [now = now] { return *now; }});
    device = std::make_shared<RecordingDevice>(smc);
    ZQAppleSMCInstallBackend(std::make_shared<ZQAppleSMCInProcessBackend>(device, caller));
  }
  ~SimulatedController() { ZQAppleSMCInstallBackend(nullptr); }
};

// Runs `f` and returns the failure it throws, so a test can look at several of its fields.
// Exceptions of other types pass through to the test framework. If nothing is thrown, the test is
// marked failed but goes on with an all-zero failure.
template <class F>
ZQSMCFailure smcFailure(F&& f) {
  try {
    f();
  } catch (const ZQSMCFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no ZQSMCFailure thrown";
  return ZQSMCFailure("", 0, 0, 0, 0, 0);
}

template <class F>
ZQFanError::Kind fanErrorKind(F&& f) {
  try {
    f();
  } catch (const ZQFanError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no ZQFanError thrown";
  // A kind that no test here expects, so the caller's comparison fails as well.
  return ZQFanError::signing;
}

}  // namespace

TEST(SMCClient, RequestBlocksAreLaidOutAsTheControllerExpects) {
  SimulatedController controller;
  ZQSMCClient client(true);
  EXPECT_EQ(client.read("FNum"), (ZQSMCValue{"ui8 ", {2}}));
  client.write("F0Tg", ZQSMCValue{"fpe2", {0x27, 0x10}});

  ZQAppleSMCBlock info{};
  info[0] = 0x6D, info[1] = 0x75, info[2] = 0x4E, info[3] = 0x46;  // "FNum", first character most significant
  info[42] = 9;
  ZQAppleSMCBlock read = info;
  // Byte 28 starts the data size: one byte for the "ui8 " value, two for "fpe2" below.
  read[28] = 1;
  read[42] = 5;
  ZQAppleSMCBlock write{};
  write[0] = 'g', write[1] = 'T', write[2] = '0', write[3] = 'F';
  write[28] = 2;
  write[42] = 6;
  // The payload starts at byte 48 and is sent as given: 0x2710 is 10000, which in fpe2 quarters
  // means 2500.
  write[48] = 0x27, write[49] = 0x10;
  const auto& requests = controller.device->requests;
  // An assertion rather than an expectation, because the lines below index up to 4.
  ASSERT_EQ(requests.size(), 5u);  // FNum: 9, 5; F0Tg: 9, 5 (type and size check), 6
  EXPECT_EQ(requests[0], info);
  EXPECT_EQ(requests[1], read);
  EXPECT_EQ(requests[4], write);

  ZQAppleSMCBlock atIndex{};
  atIndex[0] = atIndex[1] = atIndex[2] = atIndex[3] = ' ';
  atIndex[42] = 8;
  // The index starts at byte 44, low byte first, so this asks for index 42; the key field holds
  // four spaces.
  atIndex[44] = 0x2A;
  client.keys();
  // `requests` is a reference and therefore also sees what keys() added. The search ignores
  // position, since the block comes somewhere after the first five.
  EXPECT_NE(std::find(requests.begin(), requests.end(), atIndex), requests.end());
}

TEST(SMCClient, RefusesBadRequestsBeforeCallingTheController) {
  SimulatedController controller;
  ZQSMCClient reader(false);
  ZQSMCClient writer(true);
  EXPECT_EQ(fanErrorKind([&] { reader.write("F0Tg", ZQSMCValue{"fpe2", {0, 0}}); }), ZQFanError::permission);
  // Too short, too long, not ASCII (three characters but five bytes in UTF-8) and empty.
  for (const std::string key : {"FNu", "FNumm", "F€m", ""})
    EXPECT_EQ(fanErrorKind([&] { reader.read(key); }), ZQFanError::invalidRequest) << key;
  EXPECT_TRUE(controller.device->requests.empty());

  // Type and size are the key's own: checked against a read, never sent.
  EXPECT_EQ(fanErrorKind([&] { writer.write("F0Tg", ZQSMCValue{"fpe2", {0, 0, 0, 0}}); }), ZQFanError::invalidRequest);
  EXPECT_EQ(fanErrorKind([&] { writer.write("F0Tg", ZQSMCValue{"ui16", {0, 0}}); }), ZQFanError::invalidRequest);
  // 33 bytes is one more than the largest value a key can have.
  EXPECT_EQ(fanErrorKind([&] { writer.write("F0Tg", ZQSMCValue{"fpe2", std::vector<std::uint8_t>(33)}); }),
            ZQFanError::invalidRequest);
  // Key information and reads may have gone out for these checks; only the write command must be
  // absent.
  const auto commands = controller.device->commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 6), 0);
}

TEST(SMCClient, KeyInformationIsAskedOnceAndFailuresCacheNothing) {
  SimulatedController controller;
  ZQSMCClient client(false);
  // Fails one key information request (command 9) for F0Ac with firmware result 0x85; the final 1
  // limits the fault to a single call.
  controller.smc->addFault({ZQVirtualSMC::Fault::Kind::firmware, "F0Ac", {}, 9, 0x85, 1});
  EXPECT_EQ(smcFailure([&] { client.read("F0Ac"); }).firmwareResult(), 0x85);
  client.read("F0Ac");
  client.read("F0Ac");
  // The failed read sends 9, the second read has to ask 9 again before its 5, and the third goes
  // straight to 5.
  EXPECT_EQ(controller.device->commands(), (std::vector<int>{9, 9, 5, 5}));

  // A size the controller cannot have, or a type that is not ASCII.
  for (const std::uint32_t size : {0u, 33u}) {
    // `size` is captured by value because the device keeps this function after the loop variable
    // is gone. The values 0 and 33 lie just outside the accepted 1 to 32.
    controller.device->tamper = [size](ZQAppleSMCReply& reply) {
      if (reply.block[42] == 9) ZQAppleSMC::put(reply.block, 28, size);
    };
    controller.device->requests.clear();
    EXPECT_EQ(fanErrorKind([&] { client.read("F1Ac"); }), ZQFanError::unavailable) << size;
    EXPECT_EQ(fanErrorKind([&] { client.read("F1Ac"); }), ZQFanError::unavailable) << "not cached";
    // Two information requests show that the bad size was not remembered, and the missing 5 that
    // no read was tried with it.
    EXPECT_EQ(controller.device->commands(), (std::vector<int>{9, 9}));
  }
  controller.device->tamper = nullptr;
  controller.smc->addFault({ZQVirtualSMC::Fault::Kind::nonASCIIType, "F1Mx", {}, 9, 0, 1});
  // An unreadable type doesn't fail the read; it comes back as an empty string.
  EXPECT_EQ(client.read("F1Mx").type, "");
}

TEST(SMCClient, FailedCallsCarryWhatTheControllerAnswered) {
  SimulatedController controller(65534);
  ZQSMCClient client(true);  // root here, but the controller sees another user
  using Kind = ZQVirtualSMC::Fault::Kind;
  // One failing call and the four fields its failure must carry. The calls run in the loop below,
  // so each fault is added just before the read it is meant for.
  struct Row {
    std::function<void()> call;
    std::uint8_t command;
    std::uint32_t kernel;
    std::uint8_t firmware;
    std::int64_t outputSize;
  };
  // A firmware refusal still returns the full 80-byte block, while a kernel error returns no
  // output, hence size 0. The write gets through its type and size check as an ordinary user and
  // is stopped only at command 6.
  const Row rows[] = {
      {[&] { client.read("ZZZZ"); }, 9, 0, 0x84, 80},
      {[&] { client.write("F0Tg", ZQSMCValue{"fpe2", {0, 0}}); }, 6, std::uint32_t(kIOReturnNotPrivileged), 0, 0},
      {[&] {
         // The kernel and firmware results are both 0 here; the short output of 40 bytes alone
         // makes the call fail.
         controller.smc->addFault({Kind::outputSize, "F0Mn", {}, 5, 40, 1});
         client.read("F0Mn");
       },
       5, 0, 0, 40},
      {[&] {
         // The fault's value is passed as a double, which holds any unsigned 32-bit code exactly.
         controller.smc->addFault({Kind::kernel, "F0Mx", {}, 9, double(std::uint32_t(kIOReturnNotResponding)), 1});
         client.read("F0Mx");
       },
       9, std::uint32_t(kIOReturnNotResponding), 0, 0},
  };
  for (const auto& row : rows) {
    const ZQSMCFailure failure = smcFailure(row.call);
    EXPECT_EQ(failure.command(), row.command);
    EXPECT_EQ(failure.kernelResult(), row.kernel);
    EXPECT_EQ(failure.firmwareResult(), row.firmware);
    EXPECT_EQ(failure.outputSize(), row.outputSize);
  }
}

TEST(SMCClient, EnumerationSkipsFailedIndexesAndChecksTheCount) {
  SimulatedController controller;
  ZQSMCClient client(false);
  auto all = client.keys();
  const auto state = controller.smc->dump();
  // The loop below indexes both lists, so their sizes must match first.
  ASSERT_EQ(all.size(), state["keys"].size());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], state["keys"][i]["key"]);

  using Kind = ZQVirtualSMC::Fault::Kind;
  // These two faults are tied to an index instead of a key: command 8 fails at index 3 and returns
  // an unreadable name at index 5, once each.
  controller.smc->addFault({Kind::firmware, "", 3, 8, 0xB8, 1});
  controller.smc->addFault({Kind::nonASCIIName, "", 5, 8, 0, 1});
  auto expected = all;
  // The higher index goes first; erasing 3 first would move the entry at 5 down to 4.
  expected.erase(expected.begin() + 5);
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(client.keys(), expected);

  // Indexes past the real table fail and are skipped; a count past 20000 is refused.
  controller.smc->set("#KEY", 20000);
  EXPECT_EQ(client.keys(), all);
  controller.smc->set("#KEY", 20001);
  EXPECT_EQ(fanErrorKind([&] { client.keys(); }), ZQFanError::unavailable);
}

// The client's constructor itself throws when it can't reach a controller: a backend without a
// device, a setting of "none", or a socket path that doesn't exist.
TEST(SMCClient, NoControllerIsUnavailable) {
  EXPECT_EQ(fanErrorKind([] {
              ZQAppleSMCInstallBackend(std::make_shared<ZQAppleSMCInProcessBackend>(nullptr, 0));
              ZQSMCClient client(false);
            }),
            ZQFanError::unavailable);
  // The installed backend is removed first so that the environment variable is what decides in the
  // cases below.
  ZQAppleSMCInstallBackend(nullptr);
  ::setenv("ZQ_APPLESMC", "none", 1);
  EXPECT_EQ(fanErrorKind([] { ZQSMCClient client(false); }), ZQFanError::unavailable);
  ::setenv("ZQ_APPLESMC", "sim:/nonexistent/vsmc.sock", 1);
  EXPECT_EQ(fanErrorKind([] { ZQSMCClient client(false); }), ZQFanError::unavailable);
  ::unsetenv("ZQ_APPLESMC");
}

// The fan hardware over the client, on each simulated machine: sampling, take-over and release.
TEST(SMCClient, FanHardwareDrivesEachSimulatedMachine) {
  for (const std::string& profile : ZQVirtualSMC::profiles()) {
    SimulatedController controller(0, profile);
    const bool appleSilicon = profile == "apple-silicon";
    std::vector<double> waits;
    // Stands in for sleeping: it records the wait and moves the simulated clock by the same
    // amount. Without that step the controller's time would stand still and its delay would never
    // pass.
    ZQFanHardware hardware(std::make_shared<ZQSMCClient>(true), appleSilicon, [&](double seconds) {
      waits.push_back(seconds);
      *controller.now += seconds;
    });
    const auto before = hardware.snapshot();
    ASSERT_EQ(before.fans.size(), 2u) << profile;
    EXPECT_FALSE(before.fans[0].manual);
    EXPECT_GT(before.temperatures.size(), 20u) << profile;
    for (const auto& t : before.temperatures) EXPECT_NE(t.id, "tp0C");

    hardware.apply(ZQFanControlRequest{ZQFanMode::manual, {{0, 80}, {1, 50}}, {}});
    auto state = controller.smc->dump();
    EXPECT_TRUE(state["fans"][0]["forced"]) << profile;
    EXPECT_TRUE(state["fans"][1]["forced"]) << profile;
    // The request is a percentage of the fan's own maximum, rounded to a whole number: 80 of a
    // maximum of 6000 would give 4800.
    EXPECT_EQ(state["fans"][0]["target"], std::round(before.fans[0].maximum.value() * 0.8)) << profile;
    // Must throw while the fans are still forced, which gives the check after restore() its
    // meaning.
    EXPECT_THROW(hardware.verifySystemControl(), ZQFanError);

    hardware.restore();
    state = controller.smc->dump();
    EXPECT_FALSE(state["fans"][0]["forced"]) << profile;
    EXPECT_FALSE(state["fans"][1]["forced"]) << profile;
    EXPECT_NO_THROW(hardware.verifySystemControl()) << profile;
    // Apple silicon refuses the manual mode until the test mode has been on for 3.5 s: the layer waits
    // 3 s after entering it, then retries every 0.1 s.
    if (appleSilicon) EXPECT_EQ(std::count(waits.begin(), waits.end(), 3.0), 1);
    else EXPECT_TRUE(waits.empty()) << profile;
  }
}

// What a sample costs on each simulated machine once its keys are known: every key it needs read
// once, no key information asked again, and no key read whose type tells it is no temperature.
TEST(SMCClient, ASampleReadsEachKeyOnce) {
  for (const std::string& profile : ZQVirtualSMC::profiles()) {
    SimulatedController controller(0, profile);
    ZQFanHardware hardware(std::make_shared<ZQSMCClient>(false), profile == "apple-silicon");
    // The first sample also learns the keys and their types, so its requests are left out of the
    // count.
    const ZQFanSnapshot first = hardware.snapshot();
    ASSERT_EQ(first.fans.size(), 2u) << profile;
    for (int sample = 0; sample < 2; ++sample) {
      controller.device->requests.clear();
      const ZQFanSnapshot next = hardware.snapshot();
      // The simulated clock is not moved between samples, so the readings must be equal, not
      // merely close.
      EXPECT_EQ(next.fans, first.fans) << profile;
      EXPECT_EQ(next.temperatures, first.temperatures) << profile;
      std::map<std::string, int> reads;
      for (const auto& block : controller.device->requests) {
        const std::string key(block.begin(), block.begin() + 4);
        EXPECT_EQ(block[42], 5) << profile << ": command " << int(block[42]) << " for " << key;
        ++reads[std::string(key.rbegin(), key.rend())];  // the key goes little-endian
      }
      for (const auto& [key, count] : reads) EXPECT_EQ(count, 1) << profile << ": " << key;
      for (const char* decoy : {"TN0D", "TM1S"}) EXPECT_FALSE(reads.contains(decoy)) << profile << ": " << decoy;
    }
  }
}

// The fan service's read-only client on a Linux applesmc device, without root.
TEST(SMCClient, FanHardwareSamplesTheLinuxDriverWithoutRoot) {
  // The process id keeps test runs at the same time out of each other's directory.
  const auto device = std::filesystem::temp_directory_path() / ("zq-applesmc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(device);
  // Temperatures are in thousandths of a degree, so 50250 must read as 50.25. Only fan2 has its
  // manual flag set.
  const std::map<std::string, std::string> files{
      {"name", "applesmc\n"},   {"fan1_input", "2000\n"}, {"fan1_min", "1200\n"},   {"fan1_max", "6000\n"},
      {"fan1_output", "2000\n"}, {"fan1_manual", "0\n"},  {"fan2_input", "1800\n"}, {"fan2_min", "1200\n"},
      {"fan2_max", "5600\n"},   {"fan2_output", "1800\n"}, {"fan2_manual", "1\n"},  {"temp1_label", "TC0P\n"},
      {"temp1_input", "50250\n"}, {"temp2_label", "TB0T\n"}, {"temp2_input", "31000\n"}};
  for (const auto& [name, contents] : files) std::ofstream(device / name) << contents;
  ZQAppleSMCInstallBackend(std::make_shared<ZQAppleSMCSysfsBackend>(
      std::make_shared<ZQAppleSMCSysfsBackend::Files>(device), ZQAppleSMCSysfsBackend::Access::unprivileged));

  ZQFanHardware hardware(std::make_shared<ZQSMCClient>(false), false);
  const auto snapshot = hardware.snapshot();
  // Backend and directory are removed before the assertions, because a failed ASSERT returns from
  // the test and would skip the cleanup.
  ZQAppleSMCInstallBackend(nullptr);
  std::filesystem::remove_all(device);

  ASSERT_EQ(snapshot.fans.size(), 2u);
  // Fan ids count from 0 while the driver's files count from 1, so fan1 becomes id 0.
  EXPECT_EQ(snapshot.fans[0], (ZQFanReading{0, "左风扇", 2000, 1200, 6000, 2000, false}));
  EXPECT_EQ(snapshot.fans[1], (ZQFanReading{1, "右风扇", 1800, 1200, 5600, 1800, true}));
  // TB0T comes first although the driver lists it as temp2: the readings do not keep the file
  // order.
  EXPECT_EQ(snapshot.temperatures,
            (std::vector<ZQTemperatureReading>{{"TB0T", "电池 · TB0T", ZQThermalGroup::battery, 31},
                                               {"TC0P", "CPU · TC0P", ZQThermalGroup::cpu, 50.25}}));
}
