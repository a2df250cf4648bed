/*
 * Exercises AppleSMC key access at its separate layers: the IOKit-style calls, the choice of
 * backend, the socket protocol with its reconnects, the number codings, and the backend over the
 * driver's attribute files. Requests are fixed-size blocks built by one helper, and replies carry
 * two outcomes: a kernel result for the transport or privileges and a result byte inside the block
 * for the key itself. Nothing needs real hardware, since a scripted socket peer or a temporary
 * folder stands in for it. The installed backend and the environment variables are process-wide,
 * so the tests that set them clear them at the end.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <vector>
#include <thread>
#include <chrono>

#include "IOKitLib.h"
#include "ZQAppleSMCBackend.h"
#include "ZQAppleSMCSocketBackend.h"
#include "ZQAppleSMCSysfsBackend.h"

namespace fs = std::filesystem;
using namespace ZQAppleSMC;

namespace {

// Answers every block with itself and result 0.
class EchoDevice final : public ZQAppleSMCDevice {
 public:
  ZQAppleSMCReply handle(const ZQAppleSMCBlock& input, uid_t) override { return ZQAppleSMCReply{0, 80, input}; }
};

struct TemporaryFolder {
  // The process id keeps parallel runs apart and the counter keeps folders within one run apart.
  fs::path path = fs::temp_directory_path() / ("zq-iokit-" + std::to_string(::getpid()) + "-" + std::to_string(next()));
  TemporaryFolder() { fs::create_directories(path); }
  ~TemporaryFolder() { fs::remove_all(path); }
  // Parent folders are made first, so names such as "run/zq/vsmc.sock" work. The stream is a
  // temporary that closes at the end of the statement, so the contents are on disk when this
  // returns.
  void write(const std::string& name, const std::string& contents) const {
    fs::create_directories((path / name).parent_path());
    std::ofstream(path / name, std::ios::binary) << contents;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static int next() {
    static int n = 0;
    return ++n;
  }
};

ZQAppleSMCBlock requestBlock(std::uint8_t command, const std::string& key, std::uint32_t size = 0,
                        std::vector<std::uint8_t> data = {}, std::uint32_t index = 0) {
  return ZQAppleSMC::request(command, key, size, data, index);
}

// Copies the first `size` value bytes of the reply. `size` must not reach past the end of the
// block, as nothing here checks it.
std::vector<std::uint8_t> data(const ZQAppleSMCReply& reply, std::size_t size) {
  return {reply.block.begin() + dataOffset, reply.block.begin() + dataOffset + std::ptrdiff_t(size)};
}

// The applesmc driver over a folder of attribute files: writing `key_at_index` selects a key of `keys`
// and rewrites the `key_at_index_*` files, as the driver's attributes would read. Single attributes
// can be made to fail with an errno, and another root process can move the index behind our back.
class FakeDriver final : public ZQAppleSMCSysfsBackend::Attributes {
 public:
  struct Key {
    std::string type;
    std::vector<std::uint8_t> bytes;
  };

  // The map keeps keys in byte order, and that order is the index the driver exposes. The folder
  // is held by reference and must outlive the driver. Selecting index 0 at once makes the
  // `key_at_index_*` files exist before the first read.
  FakeDriver(const TemporaryFolder& folder, std::map<std::string, Key> keys)
      : folder_(folder), files_(folder.path), keys_(std::move(keys)) {
    folder_.write("name", "applesmc\n");
    folder_.write("key_count", std::to_string(keys_.size()) + "\n");
    select(0);
  }

  std::map<std::string, int> failures;      // attribute -> errno
  std::function<void()> beforeDataRead;     // e.g. another process moving the index
  int indexWrites = 0;

  // `index` must be below the number of keys; `write` checks that before coming here.
  void select(std::size_t index) {
    const auto& [name, key] = *std::next(keys_.begin(), std::ptrdiff_t(index));
    folder_.write("key_at_index", std::to_string(index) + "\n");
    folder_.write("key_at_index_name", name + "\n");
    folder_.write("key_at_index_type", key.type + "\n");
    folder_.write("key_at_index_data_length", std::to_string(key.bytes.size()) + "\n");
    folder_.write("key_at_index_data", std::string(key.bytes.begin(), key.bytes.end()));
  }

  // An injected failure comes first and leaves `contents` untouched. The hook is swapped for null
  // before it runs, so it fires for one data read only, and it runs ahead of the file read so that
  // the read sees the moved index.
  int read(const std::string& name, std::string& contents) override {
    if (auto failure = failures.find(name); failure != failures.end()) return failure->second;
    if (name == "key_at_index_data" && beforeDataRead) std::exchange(beforeDataRead, nullptr)();
    return files_.read(name, contents);
  }
  int write(const std::string& name, std::string_view contents) override {
    if (auto failure = failures.find(name); failure != failures.end()) return failure->second;
    if (name == "key_at_index") {
      // Counted before the range check, so refused selections count too. Tests use this to tell a
      // search through the table from a direct selection.
      ++indexWrites;
      const auto index = std::stoul(std::string(contents));
      if (index >= keys_.size()) return EINVAL;
      select(index);
      return 0;
    }
    // An fpe2 value has two fraction bits, so its largest raw value 0xFFFF means 16383.75 and
    // reaches this limit only when rounded up to 16384.
    if (name.ends_with("_output") && std::stoul(std::string(contents)) >= 16384) return EINVAL;
    return files_.write(name, contents);
  }
  bool writable(const std::string& name) override { return name == "key_at_index"; }

 private:
  const TemporaryFolder& folder_;
  ZQAppleSMCSysfsBackend::Files files_;
  std::map<std::string, Key> keys_;
};

// Nine keys, matching the 9 stored in #KEY. The bytes are encoded values: fpe2 0x1F40 is 8000 / 4
// = 2000, sp78 0x3280 is 12928 / 256 = 50.5, and the flt bytes, lowest first, are 0x42480000 = 50.
std::map<std::string, FakeDriver::Key> intelKeys() {
  return {{"#KEY", {"ui32", {0, 0, 0, 9}}},        {"F0Ac", {"fpe2", {0x1F, 0x40}}}, {"F0Mx", {"fpe2", {0x5D, 0xC0}}},
          {"F0Tg", {"fpe2", {0x1F, 0x40}}},        {"F1Tg", {"fpe2", {0x1F, 0x40}}}, {"FNum", {"ui8 ", {2}}},
          {"FS! ", {"ui16", {0, 0}}},              {"TC0P", {"sp78", {0x32, 0x80}}}, {"TCHP", {"flt ", {0, 0, 0x48, 0x42}}}};
}

// Files count fans from 1 while keys count from 0, so fan1 belongs to F0 and fan2 to F1.
void writeFans(const TemporaryFolder& folder) {
  for (int n = 1; n <= 2; ++n) {
    const std::string fan = "fan" + std::to_string(n) + "_";
    folder.write(fan + "input", "2000\n");
    folder.write(fan + "min", "1200\n");
    folder.write(fan + "max", "6000\n");
    folder.write(fan + "output", "2000\n");
    folder.write(fan + "manual", "0\n");
  }
}

}  // namespace

TEST(IOKit, ServicesConnectionsAndCallArguments) {
  ZQAppleSMCInstallBackend(std::make_shared<ZQAppleSMCInProcessBackend>(std::make_shared<EchoDevice>(), 0));
  EXPECT_EQ(IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching("IOPlatformExpertDevice")), 0u);
  const io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching("AppleSMC"));
  ASSERT_NE(service, 0u);
  io_connect_t connection = 0;
  EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 1, &connection), kIOReturnBadArgument);
  ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connection), KERN_SUCCESS);
  // The service handle is dropped while the connection stays open; the calls below show that the
  // connection does not depend on it.
  EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
  EXPECT_NE(IOServiceOpen(service, mach_task_self(), 0, &connection), KERN_SUCCESS) << "released";

  ZQAppleSMCBlock in = requestBlock(readKey, "FNum", 1), out{};
  // In and out: the capacity of the buffer before the call, the bytes filled after it.
  std::size_t outSize = 80;
  EXPECT_EQ(IOConnectCallStructMethod(connection, 2, in.data(), 80, out.data(), &outSize), KERN_SUCCESS);
  EXPECT_EQ(outSize, 80u);
  EXPECT_EQ(out, in);
  struct Row {
    std::uint32_t selector;
    std::size_t inputSize, outputCapacity;
  };
  // One thing is wrong in each row: the selector, an input one byte short, an output buffer one
  // byte short.
  for (const Row row : {Row{3, 80, 80}, Row{2, 79, 80}, Row{2, 80, 79}}) {
    outSize = row.outputCapacity;
    EXPECT_EQ(IOConnectCallStructMethod(connection, row.selector, in.data(), row.inputSize, out.data(), &outSize),
              kIOReturnBadArgument);
  }
  EXPECT_EQ(IOServiceClose(connection), KERN_SUCCESS);
  outSize = 80;
  EXPECT_EQ(IOConnectCallStructMethod(connection, 2, in.data(), 80, out.data(), &outSize), kIOReturnNotOpen);
  // Takes the echo device out again, so that later tests do not get their answers from it.
  ZQAppleSMCInstallBackend(nullptr);
}

TEST(IOKit, BackendChoice) {
  TemporaryFolder root;
  ::setenv("ZQ_PLATFORM_ROOT", root.path.c_str(), 1);
  ::unsetenv("ZQ_APPLESMC");
  // The machine running the test may have the real driver, so the expected choice without a
  // simulator socket depends on it.
  const bool driverHere = ZQAppleSMCSysfsBackend::present(ZQAppleSMCSysfsBackend::defaultDevice);
  EXPECT_EQ(ZQAppleSMCSelectBackend() != nullptr, driverHere) << "no simulator socket";
  // A plain empty file is enough: choosing the backend does not require that anything listens
  // there.
  root.write("run/zq/vsmc.sock", "");
  EXPECT_TRUE(std::dynamic_pointer_cast<ZQAppleSMCSocketBackend>(ZQAppleSMCSelectBackend()));

  TemporaryFolder device;
  const std::string setting = "sysfs:" + device.path.string();
  ::setenv("ZQ_APPLESMC", setting.c_str(), 1);
  EXPECT_FALSE(ZQAppleSMCSelectBackend()) << "no applesmc name";
  device.write("name", "applesmc\n");
  EXPECT_TRUE(std::dynamic_pointer_cast<ZQAppleSMCSysfsBackend>(ZQAppleSMCSelectBackend()));
  // The simulator file made above still exists, so an explicit "none" or an unknown setting is
  // shown not to fall back to it.
  for (const char* choice : {"none", "bogus"}) {
    ::setenv("ZQ_APPLESMC", choice, 1);
    EXPECT_FALSE(ZQAppleSMCSelectBackend()) << choice;
  }
  ::unsetenv("ZQ_APPLESMC");
  ::unsetenv("ZQ_PLATFORM_ROOT");
}

namespace {

// A controller socket driven step by step: the test accepts its connections and answers (or not) each call.
FileDescriptor listenAt(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte less than the field is copied into a zeroed struct, which keeps the terminating zero.
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The backlog lets a client's connect finish before the test accepts it, so `open` and
  // `acceptOne` can run one after the other on the same thread.
  EXPECT_EQ(::listen(fd.get(), 8), 0);
  return fd;
}

FileDescriptor acceptOne(const FileDescriptor& listener) {
  FileDescriptor fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  // Bounds the wait for a call at five seconds, so `serve` returns even when the client sends
  // nothing.
  const timeval timeout{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// Reads one call frame, and answers it with its own block marked `mark` at the data offset (unless none).
void serve(const FileDescriptor& fd, std::optional<std::uint8_t> mark) {
  std::vector<std::uint8_t> input;
  std::optional<std::vector<std::uint8_t>> call;
  std::uint8_t chunk[256];
  // Tries to take a frame before each receive, so it stops as soon as one is whole and does not
  // block for more. It also ends when the peer closes or the receive times out.
  for (ssize_t n; !(call = takeFrame(input)) && (n = ::recv(fd.get(), chunk, sizeof chunk, 0)) > 0;)
    input.insert(input.end(), chunk, chunk + n);
  // Without a mark the call has been read but gets no answer, which leaves the client waiting
  // until its own time-out.
  if (!call || !mark) return;
  std::vector<std::uint8_t> reply(8, 0);
  reply[6] = 0, reply[7] = 80;  // output size 80, kernel result 0
  // The first byte of the call is its frame type and is left out; the block after it goes back
  // behind the 8-byte reply header.
  reply.insert(reply.end(), call->begin() + 1, call->end());
  reply[8 + dataOffset] = *mark;
  const auto bytes = frame(reply);
  ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

}  // namespace

TEST(AppleSMCSocket, ACallAfterAFailedOneConnectsAfresh) {
  TemporaryFolder folder;
  const fs::path path = folder.path / "vsmc.sock";
  auto listener = listenAt(path);
  // Half a second is the time-out that the unanswered call below runs into.
  ZQAppleSMCSocketBackend backend(path, 0.5);
  std::shared_ptr<ZQAppleSMCConnection> connection;
  ASSERT_EQ(backend.open(connection), KERN_SUCCESS);
  const ZQAppleSMCBlock block = requestBlock(readKey, "FNum", 1);
  // The mark tells which accepted connection answered; -1 stands for a failed call.
  const auto markOf = [](const ZQAppleSMCReply& reply) {
    return reply.kernelResult == KERN_SUCCESS ? int(reply.block[dataOffset]) : -1;
  };
  // Runs `step` as the controller while the session makes one call.
  const auto call = [&](const std::function<void()>& step) {
    // The call blocks until it is answered or fails, so the controller's step has to run on
    // another thread. `get` waits for that step, so the descriptors it assigns are ready for the
    // next one.
    auto controller = std::async(std::launch::async, step);
    const auto reply = connection->call(block);
    controller.get();
    return markOf(reply);
  };

  FileDescriptor first = acceptOne(listener);
  EXPECT_EQ(call([&] { serve(first, 1); }), 1);
  // The controller drops the connection: that call fails, the next one connects afresh.
  EXPECT_EQ(call([&] { first.reset(); }), -1);
  // `acceptOne` returns only if the backend really connects again, so mark 2 proves a new
  // connection and not a reused one.
  FileDescriptor second;
  EXPECT_EQ(call([&] { second = acceptOne(listener); serve(second, 2); }), 2);

  // It takes longer than the time-out: the call fails, and the next one is made on a new connection.
  EXPECT_EQ(call([&] { serve(second, std::nullopt); }), -1);
  FileDescriptor third;
  EXPECT_EQ(call([&] { third = acceptOne(listener); serve(third, 3); }), 3);

  // It goes away and another one comes up on the same socket.
  listener.reset();
  third.reset();
  // The file of a Unix socket outlives its descriptor. Left in place, it would make the later
  // `bind` at this path fail.
  fs::remove(path);
  // This call fails on the connection that was just closed; the next one fails because there is
  // nothing to connect to.
  EXPECT_EQ(call([] {}), -1);
  EXPECT_EQ(call([] {}), -1) << "nothing listens";
  listener = listenAt(path);
  EXPECT_EQ(call([&] { serve(acceptOne(listener), 4); }), 4);
}

// An answer is one frame however it arrives: in pieces, or whole in one piece; bytes after a short
// answer, taken in with it, or an end before it is whole, fail the exchange.
TEST(AppleSMCProtocol, AnExchangeTakesExactlyOneAnsweringFrame) {
  std::vector<std::uint8_t> callAnswer(8 + blockSize);
  // A varying pattern, so that bytes lost, repeated or put in the wrong order between pieces show
  // up in the comparison.
  for (std::size_t i = 0; i < callAnswer.size(); ++i) callAnswer[i] = std::uint8_t(i * 7);
  const std::vector<std::uint8_t> shortAnswer = {'{', '}'};
  struct Row {
    const char* name;
    // A reference, so the two answers above must outlive the rows.
    const std::vector<std::uint8_t>& answer;
    std::vector<std::size_t> pieces;  // lengths sent one after the other, the rest of the frame last
    std::size_t extra = 0;            // bytes sent right after the frame
    bool closesEarly = false;
  };
  const Row rows[] = {
      {"whole", callAnswer, {}},
      {"header split", callAnswer, {2}},
      {"header, then the body in two", callAnswer, {4, 30}},
      {"a short answer", shortAnswer, {}},
      {"bytes after a short answer", shortAnswer, {}, 5},
      {"ends in the body", callAnswer, {50}, 0, true},
  };
  for (const Row& row : rows) {
    const std::vector<std::uint8_t> whole = frame(row.answer);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    FileDescriptor ours(fds[0]), theirs(fds[1]);
    // The peer waits for the request before it sends anything, so the answer is not already lying
    // in the socket when the exchange starts.
    auto peer = std::async(std::launch::async, [&] {
      std::uint8_t request[64];
      if (::recv(theirs.get(), request, sizeof request, 0) <= 0) return;
      std::size_t at = 0;
      for (const std::size_t piece : row.pieces) {
        ASSERT_EQ(::send(theirs.get(), whole.data() + at, piece, 0), ssize_t(piece));
        at += piece;
        // The pause makes it likely that each piece is received on its own instead of being joined
        // with the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // Closing after 50 bytes, header included, gives the reader an end of stream in the middle
      // of the body.
      if (row.closesEarly) return theirs.reset();
      std::vector<std::uint8_t> rest(whole.begin() + std::ptrdiff_t(at), whole.end());
      // The extra bytes go out in the same send as the frame, so that they can be taken in
      // together with it.
      rest.resize(rest.size() + row.extra, 0xEE);
      ASSERT_EQ(::send(theirs.get(), rest.data(), rest.size(), 0), ssize_t(rest.size()));
    });
    const std::uint8_t payload[] = {callFrame, 1, 2, 3};
    if (row.extra || row.closesEarly) {
      EXPECT_THROW(exchange(ours.get(), payload), std::runtime_error) << row.name;
    } else {
      EXPECT_EQ(exchange(ours.get(), payload), row.answer) << row.name;
    }
    // Waits for the peer before the descriptors and the frame it refers to go out of scope, and
    // rethrows what it threw.
    peer.get();
  }
}

TEST(AppleSMCProtocol, NumberCodings) {
  struct Row {
    const char* type;
    double value;
    std::vector<std::uint8_t> bytes;
    double decoded;
  };
  // sp78 and fp88 scale by 256 and fpe2 by 4: 45.5 * 256 = 11648 = 0x2D80 and 2000 * 4 = 8000 =
  // 0x1F40. For 130 the scaled 33280 exceeds 32767, so it is held at 0x7FFF, which decodes to
  // 127.99609375. Integers and fixed-point values have the high byte first, flt has the low byte
  // first.
  const Row rows[] = {
      {"sp78", 45.5, {0x2D, 0x80}, 45.5},   {"sp78", -1, {0xFF, 0x00}, -1},
      {"sp78", 130, {0x7F, 0xFF}, 127.99609375},  // kept within what the type holds
      {"fpe2", 2000, {0x1F, 0x40}, 2000},   {"fp88", 45.5, {0x2D, 0x80}, 45.5},
      {"ui16", 70000, {0xFF, 0xFF}, 65535}, {"si8 ", -3, {0xFD}, -3},
      {"ui32", 62, {0, 0, 0, 62}, 62},      {"flt ", 1200, {0x00, 0x00, 0x96, 0x44}, 1200},
  };
  for (const auto& row : rows) {
    const auto encoded = encode(row.type, row.bytes.size(), row.value);
    ASSERT_TRUE(encoded) << row.type;
    EXPECT_EQ(*encoded, row.bytes) << row.type;
    EXPECT_EQ(decode(row.type, row.bytes), row.decoded) << row.type;
  }
  // No encoding exists for a value that is not a number, a size that does not match the type, or a
  // type that holds no number.
  EXPECT_FALSE(encode("sp78", 2, NAN));
  EXPECT_FALSE(encode("sp78", 4, 1));
  EXPECT_FALSE(encode("ch8*", 8, 1));
  EXPECT_FALSE(decode("fpe2", std::vector<std::uint8_t>{1}));
  // The first character becomes the highest byte: 'F' is 0x46, 'N' 0x4E, 'u' 0x75, 'm' 0x6D. A
  // byte of 0xFF is no key character, so unpacking it fails.
  EXPECT_EQ(pack("FNum"), 0x464E756Du);
  EXPECT_EQ(unpack(0x464E756D), "FNum");
  EXPECT_FALSE(unpack(0x464E75FF));
}

TEST(AppleSMCSysfs, PrivilegedReadsGoThroughTheKeyIndex) {
  TemporaryFolder folder;
  writeFans(folder);
  auto driver = std::make_shared<FakeDriver>(folder, intelKeys());
  ZQAppleSMCSysfsBackend backend(driver, ZQAppleSMCSysfsBackend::Access::privileged);

  // Asks for the type and size first and then reads with that size, since a read with a different
  // size is refused.
  for (const auto& [key, expected] : intelKeys()) {
    const auto info = backend.call(requestBlock(keyInformation, key), true);
    ASSERT_EQ(info.block[resultOffset], 0) << key;
    EXPECT_EQ(unpack(word(info.block, typeOffset)), expected.type) << key;
    EXPECT_EQ(word(info.block, sizeOffset), expected.bytes.size()) << key;
    const auto value = backend.call(requestBlock(readKey, key, std::uint32_t(expected.bytes.size())), true);
    ASSERT_EQ(value.block[resultOffset], 0) << key;
    if (key != "#KEY") {
      EXPECT_EQ(data(value, expected.bytes.size()), expected.bytes) << key;
    }
  }
  EXPECT_EQ(data(backend.call(requestBlock(readKey, "#KEY", 4), true), 4), (std::vector<std::uint8_t>{0, 0, 0, 9}));

  // Found keys are remembered: reading one again selects its index once and searches nothing.
  driver->indexWrites = 0;
  backend.call(requestBlock(readKey, "TC0P", 2), true);
  EXPECT_EQ(driver->indexWrites, 1);

  struct Row {
    const char* name;
    ZQAppleSMCBlock block;
    std::uint8_t result;
  };
  // Each failure is told in the result byte. The table has nine keys with indexes 0 to 8, so index
  // 9 is the first one past its end.
  const Row rows[] = {
      {"missing key", requestBlock(keyInformation, "F9Ac"), Result::keyNotFound},
      {"missing key read", requestBlock(readKey, "ZZZZ", 2), Result::keyNotFound},
      {"wrong size", requestBlock(readKey, "F0Ac", 4), Result::sizeMismatch},
      {"index past the table", requestBlock(keyAtIndex, "    ", 0, {}, 9), Result::indexOutOfRange},
      {"unknown command", requestBlock(7, "F0Ac"), Result::badCommand},
  };
  for (const auto& row : rows) EXPECT_EQ(backend.call(row.block, true).block[resultOffset], row.result) << row.name;

  const auto named = backend.call(requestBlock(keyAtIndex, "    ", 0, {}, 6), true);
  // In byte order the keys are #KEY, F0Ac, F0Mx, F0Tg, F1Tg, FNum, FS! , so index 6 gives the last
  // of these.
  EXPECT_EQ(unpack(word(named.block, keyOffset)), "FS! ");
}

TEST(AppleSMCSysfs, AMovedIndexOrABusyDriverIsTransient) {
  TemporaryFolder folder;
  writeFans(folder);
  auto driver = std::make_shared<FakeDriver>(folder, intelKeys());
  ZQAppleSMCSysfsBackend backend(driver, ZQAppleSMCSysfsBackend::Access::privileged);
  ASSERT_EQ(backend.call(requestBlock(readKey, "TC0P", 2), true).block[resultOffset], 0);

  // Another root process selects another key between our selection and our read.
  driver->beforeDataRead = [&] { driver->select(1); };
  // Index 1 is F0Ac, which has two bytes like TC0P, so the length alone would not reveal the
  // switch. The hook fires once, so the same read succeeds when repeated.
  EXPECT_EQ(backend.call(requestBlock(readKey, "TC0P", 2), true).block[resultOffset], Result::busy);
  EXPECT_EQ(data(backend.call(requestBlock(readKey, "TC0P", 2), true), 2), (std::vector<std::uint8_t>{0x32, 0x80}));

  struct Row {
    int error;
    std::uint8_t result;
    kern_return_t kernel;
  };
  // Errors that may pass become a busy result with a successful kernel result, so a caller can try
  // again. Lack of permission and a missing device are reported as kernel results instead, and a
  // missing file as an unknown key.
  for (const Row row : {Row{EIO, Result::busy, KERN_SUCCESS}, Row{ETIMEDOUT, Result::busy, KERN_SUCCESS},
                        Row{EACCES, 0, kIOReturnNotPrivileged}, Row{ENODEV, 0, kIOReturnNoDevice},
                        Row{ENOENT, Result::keyNotFound, KERN_SUCCESS}}) {
    // Replaces the whole map, so the error of the previous row does not linger.
    driver->failures = {{"key_at_index_data", row.error}};
    const auto reply = backend.call(requestBlock(readKey, "TC0P", 2), true);
    EXPECT_EQ(reply.block[resultOffset], row.result) << row.error;
    EXPECT_EQ(reply.kernelResult, row.kernel) << row.error;
  }
}

TEST(AppleSMCSysfs, OnlyWhatTheDriverCanWriteIsWritable) {
  TemporaryFolder folder;
  writeFans(folder);
  auto driver = std::make_shared<FakeDriver>(folder, intelKeys());
  ZQAppleSMCSysfsBackend backend(driver, ZQAppleSMCSysfsBackend::Access::privileged);

  // 0x2710 is 10000, and 10000 / 4 gives 2500. F1 is the second fan, so the value lands in fan2.
  EXPECT_EQ(backend.call(requestBlock(writeKey, "F1Tg", 2, {0x27, 0x10}), true).block[resultOffset], 0);
  EXPECT_EQ(folder.read("fan2_output"), "2500");
  // Bit n of this key is the manual switch of fan n, counted from 0: 0x0002 sets the second fan
  // and leaves the first at 0.
  EXPECT_EQ(backend.call(requestBlock(writeKey, "FS! ", 2, {0x00, 0x02}), true).block[resultOffset], 0);
  // The fixture writes a newline and the backend does not, so the newline still being there proves
  // the file was not rewritten.
  EXPECT_EQ(folder.read("fan1_manual"), "0\n") << "unchanged bits are not written";
  EXPECT_EQ(folder.read("fan2_manual"), "1");

  struct Row {
    const char* name;
    ZQAppleSMCBlock block;
    std::uint8_t result;
  };
  // 0x22 sets bits 1 and 5, and there is no sixth fan. The last row passes the key and size checks
  // but holds the largest speed the type can express.
  const Row rows[] = {
      {"a bit without a fan", requestBlock(writeKey, "FS! ", 2, {0x00, 0x22}), Result::notWritable},
      {"a read-only key", requestBlock(writeKey, "F0Ac", 2, {0x1F, 0x40}), Result::notWritable},
      {"no such key", requestBlock(writeKey, "Ftst", 1, {1}), Result::keyNotFound},
      {"wrong size", requestBlock(writeKey, "F0Tg", 4, {0, 0, 0, 0}), Result::sizeMismatch},
      {"speed the driver refuses", requestBlock(writeKey, "F0Tg", 2, {0xFF, 0xFF}), Result::notWritable},
  };
  for (const auto& row : rows) EXPECT_EQ(backend.call(row.block, true).block[resultOffset], row.result) << row.name;
  // None of the refused writes to the first fan has reached its file.
  EXPECT_EQ(folder.read("fan1_output"), "2000\n");

  driver->failures = {{"fan1_output", EACCES}};
  EXPECT_EQ(backend.call(requestBlock(writeKey, "F0Tg", 2, {0x27, 0x10}), true).kernelResult, kIOReturnNotPrivileged);
}

TEST(AppleSMCSysfs, WithoutRootATableIsBuiltFromTheFanAndTemperatureFiles) {
  TemporaryFolder folder;
  writeFans(folder);
  // Sets the second fan to manual, which is bit 1 and reads back below as the bytes 0 and 2.
  folder.write("fan2_manual", "1\n");
  folder.write("temp1_label", "TC0P\n");
  // Thousandths of a degree: 50250 is 50.25, and 50.25 * 256 = 12864 = 0x3240. In the same way
  // -1000 is -1 and becomes 0xFF00.
  folder.write("temp1_input", "50250\n");
  folder.write("temp2_label", "TB0T\n");
  folder.write("temp2_input", "-1000\n");
  folder.write("temp3_label", "Pxyz\n");  // not a temperature key
  folder.write("temp3_input", "1000\n");
  folder.write("name", "applesmc\n");
  auto backend = std::make_shared<ZQAppleSMCSysfsBackend>(std::make_shared<ZQAppleSMCSysfsBackend::Files>(folder.path),
                                                          ZQAppleSMCSysfsBackend::Access::automatic);
  std::shared_ptr<ZQAppleSMCConnection> connection;
  // Privileged only where key_at_index exists and can be written; it does not here.
  ASSERT_EQ(backend->open(connection), KERN_SUCCESS);

  std::vector<std::string> keys;
  // There is no count to rely on here, so it walks the indexes until the first one that is
  // refused.
  for (std::uint32_t i = 0;; ++i) {
    const auto reply = connection->call(requestBlock(keyAtIndex, "    ", 0, {}, i));
    if (reply.block[resultOffset] != 0) break;
    keys.push_back(*unpack(word(reply.block, keyOffset)));
  }
  // Sorted as a real table would be: four keys for each of two fans, two temperatures, and #KEY,
  // FNum and FS! make 13, the count read from #KEY next.
  EXPECT_EQ(keys, (std::vector<std::string>{"#KEY", "F0Ac", "F0Mn", "F0Mx", "F0Tg", "F1Ac", "F1Mn", "F1Mx", "F1Tg",
                                            "FNum", "FS! ", "TB0T", "TC0P"}));
  EXPECT_EQ(data(connection->call(requestBlock(readKey, "#KEY", 4)), 4), (std::vector<std::uint8_t>{0, 0, 0, 13}));
  EXPECT_EQ(data(connection->call(requestBlock(readKey, "FS! ", 2)), 2), (std::vector<std::uint8_t>{0, 2}));
  EXPECT_EQ(data(connection->call(requestBlock(readKey, "F0Mx", 2)), 2), (std::vector<std::uint8_t>{0x5D, 0xC0}));
  EXPECT_EQ(data(connection->call(requestBlock(readKey, "TC0P", 2)), 2), (std::vector<std::uint8_t>{0x32, 0x40}));
  EXPECT_EQ(data(connection->call(requestBlock(readKey, "TB0T", 2)), 2), (std::vector<std::uint8_t>{0xFF, 0x00}));
  EXPECT_EQ(connection->call(requestBlock(readKey, "F0Mx", 1)).block[resultOffset], Result::sizeMismatch);
  EXPECT_EQ(connection->call(requestBlock(keyInformation, "Ftst")).block[resultOffset], Result::keyNotFound);
  // Reading works without root but writing does not: the refusal is a kernel result, and the speed
  // file keeps its old contents.
  EXPECT_EQ(connection->call(requestBlock(writeKey, "F0Tg", 2, {0x27, 0x10})).kernelResult, kIOReturnNotPrivileged);
  EXPECT_EQ(folder.read("fan1_output"), "2000\n");
}
