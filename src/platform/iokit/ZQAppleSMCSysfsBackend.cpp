/*
 * Answers controller command blocks by reading and writing the driver's attribute files. open()
 * checks that the device is there, fixes the session's privilege and hands out a connection, which
 * passes each block to call(). There the reply starts as a copy of the input, and the privileged
 * or the unprivileged path fills in its fields. The helpers below return 0 or an errno value,
 * which failure() turns into a result byte or a kernel result. Sessions share the device's index
 * setting, the key cache and the virtual table, so one lock covers each whole command.
 */
#include "ZQAppleSMCSysfsBackend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

using namespace ZQAppleSMC;

// The shared pointer keeps the backend alive while a session exists. The privilege is the one
// found at open() and goes with each call, so a later change of the process's user id does not
// alter an open session.
class SysfsConnection final : public ZQAppleSMCConnection {
 public:
  SysfsConnection(std::shared_ptr<ZQAppleSMCSysfsBackend> backend, bool privileged)
      : backend_(std::move(backend)), privileged_(privileged) {}
  ZQAppleSMCReply call(const ZQAppleSMCBlock& input) override { return backend_->call(input, privileged_); }

 private:
  std::shared_ptr<ZQAppleSMCSysfsBackend> backend_;
  bool privileged_;
};

// The answer to a failed attribute access; `refusal` is the result byte for a driver refusal (EINVAL).
ZQAppleSMCReply failure(ZQAppleSMCReply reply, int error, std::uint8_t refusal) {
  // These errors are told in the result byte and leave kernelResult and outputSize as they came,
  // so the caller still gets a block. EIO also stems from checks in this file (a malformed number,
  // a short write), and EAGAIN from an index that moved.
  switch (error) {
    case ENOENT: reply.block[resultOffset] = Result::keyNotFound; return reply;
    case EINVAL: reply.block[resultOffset] = refusal; return reply;
    case EIO:
    case ETIMEDOUT:
    case EAGAIN:
    case EBUSY: reply.block[resultOffset] = Result::busy; return reply;
    default: break;
  }
  // Errors that reach this point fail the call itself: the caller gets a kernel result and no
  // output block.
  reply.outputSize = 0;
  if (error == EACCES || error == EPERM) reply.kernelResult = kIOReturnNotPrivileged;
  else if (error == ENODEV || error == ENXIO) reply.kernelResult = kIOReturnNoDevice;
  else reply.kernelResult = kIOReturnError;
  return reply;
}

// Used where the command itself is at fault and no attribute access failed, so there is no errno
// to translate.
ZQAppleSMCReply refused(ZQAppleSMCReply reply, std::uint8_t result) {
  reply.block[resultOffset] = result;
  return reply;
}

// Controller keys count fans from 0, the attributes from 1: index 0 with "input" gives
// "fan1_input".
std::string fanAttribute(int index, const char* suffix) { return "fan" + std::to_string(index + 1) + "_" + suffix; }

// The fan index of "F<digit>..." keys, or -1.
int fanIndex(const std::string& key) { return key[0] == 'F' && key[1] >= '0' && key[1] <= '9' ? key[1] - '0' : -1; }

// Copies at most maxDataSize bytes. Data bytes past the copied ones keep what the caller sent,
// because the reply block began as the input.
void putData(ZQAppleSMCReply& reply, std::span<const std::uint8_t> bytes) {
  std::memcpy(reply.block.data() + dataOffset, bytes.data(), std::min(bytes.size(), maxDataSize));
}

constexpr std::uint32_t keyCountSize = 4;

// Sizes of the types the unprivileged table uses.
std::uint32_t virtualSize(const std::string& type) { return type == "ui32" ? 4 : type == "ui8 " ? 1 : 2; }

// Most significant byte first: 0x00000123 becomes 00 00 01 23.
std::vector<std::uint8_t> bigEndian32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace

// ---- Attribute files ----

int ZQAppleSMCSysfsBackend::Files::read(const std::string& name, std::string& contents) {
  // The file is opened anew for each access, so a read starts at the beginning and sees the
  // attribute's present value. On failure `contents` is left untouched.
  FileDescriptor fd(::open((device_ / name).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno;
  char buffer[4096];
  std::size_t total = 0;
  // A read may return less than was asked for, so it is repeated until the end of the file or a
  // full buffer; longer contents are cut at 4096 bytes.
  while (total < sizeof buffer) {
    const ssize_t n = ::read(fd.get(), buffer + total, sizeof buffer - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    total += std::size_t(n);
  }
  contents.assign(buffer, total);
  return 0;
}

int ZQAppleSMCSysfsBackend::Files::write(const std::string& name, std::string_view contents) {
  FileDescriptor fd(::open((device_ / name).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd) return errno;
  // An attribute takes one write(); the driver answers its refusal there.
  const ssize_t n = ::write(fd.get(), contents.data(), contents.size());
  if (n < 0) return errno;
  // A partly taken value counts as EIO, which failure() reports as busy.
  return std::size_t(n) == contents.size() ? 0 : EIO;
}

bool ZQAppleSMCSysfsBackend::Files::writable(const std::string& name) {
  return ::access((device_ / name).c_str(), W_OK) == 0;
}

// ---- Backend ----

bool ZQAppleSMCSysfsBackend::present(const std::filesystem::path& device) {
  std::string name;
  return Files(device).read("name", name) == 0 && (name == "applesmc\n" || name == "applesmc");
}

ZQAppleSMCSysfsBackend::ZQAppleSMCSysfsBackend(std::shared_ptr<Attributes> attributes, Access access)
    : attributes_(std::move(attributes)), access_(access) {}

bool ZQAppleSMCSysfsBackend::privilegedAccess() {
  // An explicit choice overrides the check of user id and file permissions.
  if (access_ != Access::automatic) return access_ == Access::privileged;
  return ::geteuid() == 0 && attributes_->writable("key_at_index");
}

kern_return_t ZQAppleSMCSysfsBackend::open(std::shared_ptr<ZQAppleSMCConnection>& connection) {
  const bool privileged = privilegedAccess();
  std::lock_guard lock(mutex_);
  std::string name;
  // The read only probes for the device. Other errors, such as a refused permission, do not stop
  // the session from opening; its calls report their own.
  if (const int error = attributes_->read("name", name); error == ENODEV || error == ENXIO || error == ENOENT)
    return kIOReturnNoDevice;
  // Rebuilt at each unprivileged open, under the lock, because earlier unprivileged sessions read
  // the same table.
  if (!privileged) buildVirtualTable();
  // shared_from_this() needs the backend to be owned by a shared_ptr already; otherwise it throws
  // std::bad_weak_ptr.
  connection = std::make_shared<SysfsConnection>(shared_from_this(), privileged);
  return KERN_SUCCESS;
}

ZQAppleSMCReply ZQAppleSMCSysfsBackend::call(const ZQAppleSMCBlock& input, bool privileged) {
  // Held for the whole command: selecting an index and reading what it selects are separate file
  // accesses, and another session's command between them would move the index.
  std::lock_guard lock(mutex_);
  ZQAppleSMCReply reply;
  reply.block = input;
  return privileged ? privilegedCall(input, reply) : unprivilegedCall(input, reply);
}

int ZQAppleSMCSysfsBackend::readLine(const std::string& name, std::string& line) {
  const int error = attributes_->read(name, line);
  if (error == 0 && !line.empty() && line.back() == '\n') line.pop_back();
  return error;
}

int ZQAppleSMCSysfsBackend::readNumber(const std::string& name, long long& number) {
  std::string text;
  if (const int error = readLine(name, text)) return error;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole line must be one number that fits: an empty line, "12x" or an overflowing value
  // gives EIO.
  return status == std::errc() && end == text.data() + text.size() ? 0 : EIO;
}

int ZQAppleSMCSysfsBackend::fanCount() {
  int count = 0;
  std::string ignored;
  // A T2 fan attribute can exist and refuse reads (EINVAL); only absence ends the list.
  while (count < 10 && attributes_->read(fanAttribute(count, "input"), ignored) != ENOENT) ++count;
  return count;
}

// Bit i stands for fan index i: with fan1_manual and fan3_manual set, the mask is binary 101, that
// is 5. One failed read fails the whole mask, since a missing bit would look like automatic
// control.
int ZQAppleSMCSysfsBackend::manualMask(std::uint32_t& mask) {
  mask = 0;
  const int fans = fanCount();
  for (int i = 0; i < fans; ++i) {
    long long bit = 0;
    if (const int error = readNumber(fanAttribute(i, "manual"), bit)) return error;
    if (bit) mask |= 1u << i;
  }
  return 0;
}

// ---- Privileged: the key index ----

int ZQAppleSMCSysfsBackend::keyCount(std::uint32_t& count) {
  long long number = 0;
  if (const int error = readNumber("key_count", number)) return error;
  // Checked before the narrowing below, which would otherwise wrap a value out of range into a
  // plausible count.
  if (number < 0 || number > 0xFFFFFFFFll) return EIO;
  count = static_cast<std::uint32_t>(number);
  return 0;
}

int ZQAppleSMCSysfsBackend::setIndex(std::uint32_t index) {
  return attributes_->write("key_at_index", std::to_string(index));
}

// The index is read back after the name. If it was moved in between, the name may belong to
// another entry, and EAGAIN tells the caller to try again.
int ZQAppleSMCSysfsBackend::indexedName(std::uint32_t index, std::string& name) {
  if (const int error = setIndex(index)) return error;
  if (const int error = readLine("key_at_index_name", name)) return error;
  long long current = 0;
  if (const int error = readNumber("key_at_index", current)) return error;
  return current == index ? 0 : EAGAIN;
}

int ZQAppleSMCSysfsBackend::checkIndex(std::uint32_t index, const std::string& key) {
  long long current = 0;
  std::string name;
  if (const int error = readNumber("key_at_index", current)) return error;
  if (const int error = readLine("key_at_index_name", name)) return error;
  return current == index && name == key ? 0 : EAGAIN;
}

// Returning 0 with `info` empty means that the table has no such key; an errno value means that
// the search could not be finished.
int ZQAppleSMCSysfsBackend::lookup(const std::string& key, std::optional<KeyInfo>& info) {
  info.reset();
  // Only keys that were found are cached, and entries stay for the backend's lifetime. A missing
  // key is searched for again each time.
  if (auto cached = cache_.find(key); cached != cache_.end()) {
    info = cached->second;
    return 0;
  }
  std::uint32_t count = 0;
  if (const int error = keyCount(count)) return error;
  // The key, if present, lies in [low, high). With 8 keys the first probe is 4; if that name sorts
  // before the key, low becomes 5 and the next probe is 5 + 3 / 2 = 6. The search relies on the
  // table being sorted by byte value.
  std::uint32_t low = 0, high = count;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    std::string name;
    if (const int error = indexedName(middle, name)) return error;
    // Padded so that the comparison below has four bytes to read.
    name.resize(4, ' ');
    const int order = std::memcmp(name.data(), key.data(), 4);
    if (order < 0) {
      low = middle + 1;
    } else if (order > 0) {
      high = middle;
    } else {
      long long size = 0;
      std::string type;
      if (const int error = readNumber("key_at_index_data_length", size)) return error;
      if (const int error = readLine("key_at_index_type", type)) return error;
      // Length and type were read after the index was set, so they are accepted and cached only if
      // it still selects this key.
      if (const int error = checkIndex(middle, key)) return error;
      // Later reads and writes take this size as the extent of the block's data area, so a larger
      // one must not reach the cache.
      if (size < 0 || size > static_cast<long long>(maxDataSize)) return EIO;
      type.resize(4, ' ');
      info = KeyInfo{middle, static_cast<std::uint32_t>(size), type};
      cache_.emplace(key, *info);
      return 0;
    }
  }
  return 0;
}

// Translates a key's value into the text its attribute takes. EINVAL stands for a value or key
// that cannot be written, and privilegedCall() answers it with notWritable.
int ZQAppleSMCSysfsBackend::write(const std::string& key, const KeyInfo& info, std::span<const std::uint8_t> bytes) {
  const auto value = decode(info.type, bytes);
  const int fan = fanIndex(key);
  if (fan >= 0 && key.substr(2) == "Tg") {
    if (!value || *value < 0) return EINVAL;
    // The attribute gets whole numbers, rounded half away from zero: 2000.5 is written as "2001".
    return attributes_->write(fanAttribute(fan, "output"), std::to_string(std::llround(*value)));
  }
  if (fan >= 0 && key.substr(2) == "Md") {
    // An undecodable value is an empty optional, which differs from both numbers and so is refused
    // here too.
    if (value != 0.0 && value != 1.0) return EINVAL;
    return attributes_->write(fanAttribute(fan, "manual"), *value ? "1" : "0");
  }
  if (key == "FS! ") {
    if (!value || *value < 0 || *value > 0xFFFF) return EINVAL;
    const auto wanted = static_cast<std::uint32_t>(*value);
    std::uint32_t current = 0;
    // The present mask is read first so that only fans whose bit differs are written. Going from 1
    // to 3 with two fans skips bit 0 and writes "1" to fan2_manual.
    if (const int error = manualMask(current)) return error;
    const int fans = fanCount();
    for (int bit = 0; bit < 16; ++bit) {
      const std::uint32_t mask = 1u << bit;
      if ((wanted & mask) == (current & mask)) continue;
      // Reached only when the bit differs, so zero bits beyond the last fan do no harm, while a
      // set one is refused.
      if (bit >= fans) return EINVAL;
      if (const int error = attributes_->write(fanAttribute(bit, "manual"), (wanted & mask) ? "1" : "0"))
        return error;
    }
    return 0;
  }
  return EINVAL;
}

ZQAppleSMCReply ZQAppleSMCSysfsBackend::privilegedCall(const ZQAppleSMCBlock& input, ZQAppleSMCReply reply) {
  const auto command = input[commandOffset];
  const auto key = unpack(word(input, keyOffset));
  const std::uint32_t size = word(input, sizeOffset);

  // Handled before the key is looked at, because this command takes an index as input and the key
  // field is its output.
  if (command == keyAtIndex) {
    std::uint32_t count = 0;
    if (const int error = keyCount(count)) return failure(reply, error, Result::indexOutOfRange);
    const std::uint32_t index = word(input, indexOffset);
    if (index >= count) return refused(reply, Result::indexOutOfRange);
    std::string name;
    if (const int error = indexedName(index, name)) return failure(reply, error, Result::indexOutOfRange);
    // The key field holds exactly four characters, so another length cannot be returned.
    if (name.size() != 4) return refused(reply, Result::notReadable);
    put(reply.block, keyOffset, pack(name));
    return reply;
  }
  if (command != keyInformation && command != readKey && command != writeKey)
    return refused(reply, Result::badCommand);
  if (!key) return refused(reply, Result::keyNotFound);

  // The driver keeps the key count outside its key table; "#KEY" is answered from it.
  if (*key == "#KEY") {
    if (command == writeKey) return refused(reply, Result::notWritable);
    if (command == keyInformation) {
      put(reply.block, sizeOffset, keyCountSize);
      put(reply.block, typeOffset, pack("ui32"));
      return reply;
    }
    if (size != keyCountSize) return refused(reply, Result::sizeMismatch);
    std::uint32_t count = 0;
    if (const int error = keyCount(count)) return failure(reply, error, Result::notReadable);
    putData(reply, bigEndian32(count));
    return reply;
  }

  std::optional<KeyInfo> info;
  if (const int error = lookup(*key, info)) return failure(reply, error, Result::keyNotFound);
  if (!info) return refused(reply, Result::keyNotFound);
  if (command == keyInformation) {
    put(reply.block, sizeOffset, info->size);
    put(reply.block, typeOffset, pack(info->type));
    return reply;
  }
  // The caller must state the exact size, normally learned through keyInformation. From here on
  // `size` is also known to be at most maxDataSize, so the span below stays inside the block.
  if (size != info->size) return refused(reply, Result::sizeMismatch);
  if (command == writeKey) {
    const std::span<const std::uint8_t> bytes(input.data() + dataOffset, size);
    if (const int error = write(*key, *info, bytes)) return failure(reply, error, Result::notWritable);
    return reply;
  }
  std::string data;
  // The order matters: select the key, read its data, then confirm that the index did not move.
  // Without the last step another key's bytes could be returned under this key's name.
  if (const int error = setIndex(info->index)) return failure(reply, error, Result::notReadable);
  // Read raw and not with readLine(), since the data is binary and a last byte of 0x0A belongs to
  // the value.
  if (const int error = attributes_->read("key_at_index_data", data)) return failure(reply, error, Result::notReadable);
  if (const int error = checkIndex(info->index, *key)) return failure(reply, error, Result::notReadable);
  if (data.size() != size) return refused(reply, Result::notReadable);
  putData(reply, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  return reply;
}

// ---- Unprivileged: the table built from the fan and temperature attributes ----

void ZQAppleSMCSysfsBackend::buildVirtualTable() {
  // Assigning the map drops the keys of an earlier build. Two fans give these three entries plus
  // eight fan keys, before temperatures.
  virtualTypes_ = {{"#KEY", "ui32"}, {"FNum", "ui8 "}, {"FS! ", "ui16"}};
  temperatureAttributes_.clear();
  virtualFans_ = fanCount();
  for (int i = 0; i < virtualFans_; ++i)
    for (const char* suffix : {"Ac", "Mn", "Mx", "Tg"}) virtualTypes_["F" + std::to_string(i) + suffix] = "fpe2";
  std::string label;
  // The first label that cannot be read ends the list. A label skipped below still uses up its
  // number, so `n` keeps matching the attribute's name.
  for (int n = 1; readLine("temp" + std::to_string(n) + "_label", label) == 0; ++n) {
    // Only a label that can serve as a four-character key is taken; the round trip through pack()
    // and unpack() rejects the rest.
    if (label.size() != 4 || label[0] != 'T' || !unpack(pack(label))) continue;
    virtualTypes_[label] = "sp78";
    temperatureAttributes_[label] = n;
  }
}

// The key must be in the virtual table, as at() throws otherwise; unprivilegedCall() checks this
// first.
int ZQAppleSMCSysfsBackend::virtualRead(const std::string& key, std::vector<std::uint8_t>& bytes) {
  const std::string& type = virtualTypes_.at(key);
  double value = 0;
  if (key == "#KEY") {
    // The count includes "#KEY" itself, in keeping with the indexes that keyAtIndex accepts.
    value = double(virtualTypes_.size());
  } else if (key == "FNum") {
    value = virtualFans_;
  } else if (key == "FS! ") {
    std::uint32_t mask = 0;
    if (const int error = manualMask(mask)) return error;
    value = mask;
  } else if (auto temperature = temperatureAttributes_.find(key); temperature != temperatureAttributes_.end()) {
    long long milli = 0;
    if (const int error = readNumber("temp" + std::to_string(temperature->second) + "_input", milli)) return error;
    // The attribute is in thousandths of a degree: 45500 becomes 45.5.
    value = double(milli) / 1000;
  } else {
    // What remains are the fan keys: "F0Mn" splits into fan index 0 and "Mn" and reads fan1_min.
    static const std::map<std::string, const char*> suffixes{
        {"Ac", "input"}, {"Mn", "min"}, {"Mx", "max"}, {"Tg", "output"}};
    long long rpm = 0;
    if (const int error = readNumber(fanAttribute(fanIndex(key), suffixes.at(key.substr(2))), rpm)) return error;
    value = double(rpm);
  }
  bytes = *encode(type, virtualSize(type), value);
  return 0;
}

ZQAppleSMCReply ZQAppleSMCSysfsBackend::unprivilegedCall(const ZQAppleSMCBlock& input, ZQAppleSMCReply reply) {
  const auto command = input[commandOffset];
  // Refused before the key is examined, so even an unknown key gets the privilege error.
  if (command == writeKey) {
    reply.kernelResult = kIOReturnNotPrivileged;
    reply.outputSize = 0;
    return reply;
  }
  if (command == keyAtIndex) {
    const std::uint32_t index = word(input, indexOffset);
    if (index >= virtualTypes_.size()) return refused(reply, Result::indexOutOfRange);
    // The map is ordered by key, so indexes follow byte order as in a sorted key table; index 0 is
    // "#KEY".
    put(reply.block, keyOffset, pack(std::next(virtualTypes_.begin(), std::ptrdiff_t(index))->first));
    return reply;
  }
  if (command != keyInformation && command != readKey) return refused(reply, Result::badCommand);
  const auto key = unpack(word(input, keyOffset));
  if (!key || !virtualTypes_.contains(*key)) return refused(reply, Result::keyNotFound);
  const std::string& type = virtualTypes_.at(*key);
  if (command == keyInformation) {
    put(reply.block, sizeOffset, virtualSize(type));
    put(reply.block, typeOffset, pack(type));
    return reply;
  }
  if (word(input, sizeOffset) != virtualSize(type)) return refused(reply, Result::sizeMismatch);
  std::vector<std::uint8_t> bytes;
  if (const int error = virtualRead(*key, bytes)) return failure(reply, error, Result::notReadable);
  putData(reply, bytes);
  return reply;
}
