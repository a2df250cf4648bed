/*
 * Builds extreme inputs for tests, either as strings or as changes to files on disk. The binary
 * property list builders lay out their bytes by hand through appendBigEndian, and
 * nestedBinaryPropertyList only chooses the references that binaryPropertyList encodes. Both seal
 * functions go through rewriteSeal, which parses the file, hands the document to a callback and
 * stores the text that comes back. The callbacks splice strings together, so the huge parts never
 * have to exist as ZQJson values here.
 */
#include "ZQHostileInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "ZQFileDescriptor.h"
#include "ZQFileIO.h"
#include "ZQJSONCoding.h"

namespace ZQTest {

namespace {

// The most significant byte comes first: 0x1234 in 4 bytes becomes 00 00 12 34. Higher bytes that
// do not fit the width are dropped, so a count or offset must fit it.
void appendBigEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

std::string nestedJSONArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Depth 2 gives {"a":{"a":0}}. The innermost value is a number, so depth 0 yields the document 0,
// whereas nestedJSONArrays(0) yields no text.
std::string nestedJSONObjects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "0";
  return text + std::string(depth, '}');
}

// In the last entry the record is itself one level, so kMaxDepth arrays inside it reach kMaxDepth
// + 1.
std::vector<HostileDocument> hostileJSONDocuments() {
  return {
      {"200000 nested arrays", nestedJSONArrays(200000)},
      {"200000 nested objects", nestedJSONObjects(200000)},
      {"nested arrays inside a record", "{\"op\":\"x\",\"value\":" + nestedJSONArrays(200000) + "}"},
      {"one level past the bound", "{\"op\":\"x\",\"value\":" + nestedJSONArrays(ZQJSON::kMaxDepth) + "}"},
  };
}

std::string nestedXMLPropertyList(std::size_t depth) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">";
  for (std::size_t i = 0; i < depth; ++i) text += "<array>";
  for (std::size_t i = 0; i < depth; ++i) text += "</array>";
  return text + "</plist>\n";
}

std::string binaryPropertyList(const std::vector<std::vector<std::uint32_t>>& arrays) {
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto& references : arrays) {
    offsets.push_back(out.size());
    // The low four bits of the marker hold a count up to 14, and 15 announces a separate integer.
    // Three references start with A3, twenty with AF 12 00 00 00 14.
    if (references.size() < 15) {
      out += static_cast<char>(0xA0 | references.size());
    } else {
      out += static_cast<char>(0xAF);
      out += static_cast<char>(0x12);  // a four-byte integer follows with the count
      appendBigEndian(out, references.size(), 4);
    }
    // References are written unchecked, so a caller can make an array point to itself, to an
    // ancestor or past the last object.
    for (const std::uint32_t reference : references) appendBigEndian(out, reference, 4);
  }
  const std::uint64_t table = out.size();
  for (const std::uint64_t offset : offsets) appendBigEndian(out, offset, 4);
  // The trailer takes 32 bytes: these 6, the two sizes, then object count, root index and table
  // position at 8 bytes each. Readers locate it from the end, so nothing may follow it.
  out += std::string(6, '\0');
  out += static_cast<char>(4);  // offset size
  out += static_cast<char>(4);  // reference size
  appendBigEndian(out, arrays.size(), 8);
  appendBigEndian(out, 0, 8);
  appendBigEndian(out, table, 8);
  return out;
}

std::string binaryPropertyListOfString(std::string_view text) {
  std::string out = "bplist00";
  out += static_cast<char>(0x5F);  // an ASCII string whose length follows as a four-byte integer
  out += static_cast<char>(0x12);
  appendBigEndian(out, text.size(), 4);
  out += text;
  const std::uint64_t table = out.size();
  // The only object starts right after the 8-byte header.
  appendBigEndian(out, 8, 4);
  out += std::string(6, '\0');
  out += static_cast<char>(4);
  out += static_cast<char>(4);
  appendBigEndian(out, 1, 8);
  appendBigEndian(out, 0, 8);
  appendBigEndian(out, table, 8);
  return out;
}

std::string nestedBinaryPropertyList(std::size_t depth) {
  std::vector<std::vector<std::uint32_t>> arrays(depth);
  // The last array stays empty and ends the chain: depth 3 gives {1}, {2}, {}. Writing i + 1 <
  // depth avoids the wraparound of depth - 1 at zero.
  for (std::size_t i = 0; i + 1 < depth; ++i) arrays[i] = {static_cast<std::uint32_t>(i + 1)};
  return binaryPropertyList(arrays);
}

void makeFIFO(const std::filesystem::path& path) {
  // The umask can strip bits from the mode given to mkfifo, so chmod sets them again.
  if (::mkfifo(path.c_str(), 0666) != 0 || ::chmod(path.c_str(), 0666) != 0)
    throw std::runtime_error("cannot make a FIFO at " + path.string());
}

bool returnsWithoutWaiting(const std::filesystem::path& fifo, const std::function<void()>& read) {
  std::promise<void> finished;
  auto done = finished.get_future();
  std::thread reader([&] {
    read();
    finished.set_value();
  });
  bool onItsOwn = true;
  // The loop repeats because one read may open the FIFO several times and get stuck at each.
  // O_NONBLOCK makes the open below fail at once when nobody is reading, so this thread cannot get
  // stuck too.
  while (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    onItsOwn = false;
    // A writer that opens and closes at once lets a reader stuck on the FIFO go on.
    const ZQFileDescriptor writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  reader.join();
  return onItsOwn;
}

}  // namespace ZQTest

namespace ZQTest {

namespace {

// Replaces the seal `sealFile` with the text `rewrite` makes of its document.
void rewriteSeal(const std::filesystem::path& sealFile, const std::function<std::string(ZQJson)>& rewrite) {
  const auto text = ZQReadFile(sealFile);
  if (!text) throw std::runtime_error("cannot read the seal " + sealFile.string());
  const std::string rewritten = rewrite(ZQJSON::parse(*text));
  // The text is parsed and rewritten before the old file goes, so an exception up to here leaves
  // the seal in place. Removing it first means that a new file is created, whatever the old one's
  // write permission.
  std::filesystem::remove(sealFile);
  std::ofstream(sealFile, std::ios::binary) << rewritten;
}

}  // namespace

void deepenSeal(const std::filesystem::path& sealFile, std::size_t depth) {
  rewriteSeal(sealFile, [&](ZQJson seal) {
    const std::string directory = ZQJSON::dump(seal.at("codeDirectory"));
    seal.erase("codeDirectory");
    const std::string rest = ZQJSON::dump(seal);
    // With {"codeDirectory":{"x":1},"s":2}, directory.substr(1) is "x":1} and closes the code
    // directory, and rest.substr(1) is "s":2} and closes the document. If nothing else is left, a
    // lone brace closes it. The code directory needs at least one member, because a comma precedes
    // its text.
    return "{\"codeDirectory\":{\"deep\":" + nestedJSONArrays(depth) + "," + directory.substr(1) +
           (seal.empty() ? "}" : "," + rest.substr(1));
  });
}

void widenSeal(const std::filesystem::path& sealFile, std::size_t bytes) {
  rewriteSeal(sealFile, [&](const ZQJson& seal) {
    std::string wide = "{\"padding\":[";
    wide.reserve(bytes + 64);
    while (wide.size() + 3 < bytes) wide += "{},";
    // The final {} has no comma after it, which keeps the array valid. Each {}, takes 3 bytes, so
    // 15 MiB holds about 5.2 million objects; the seal's own text comes on top of that size.
    return wide + "{}]," + ZQJSON::dump(seal).substr(1);
  });
}

}  // namespace ZQTest
