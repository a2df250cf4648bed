#pragma once
// Documents and files that a local attacker can put in front of a reader: containers nested far
// deeper than any real document, binary property lists whose objects refer to each other, and FIFOs
// in place of regular files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ZQTest {

// JSON text of `depth` nested arrays, or of `depth` nested objects, each with one member "a".
std::string nestedJSONArrays(std::size_t depth);
std::string nestedJSONObjects(std::size_t depth);

struct HostileDocument {
  std::string name;
  std::string text;
};
// JSON documents every reader must refuse cleanly: deep arrays and objects (200,000 levels), and
// one level past the bound with a valid record around it.
std::vector<HostileDocument> hostileJSONDocuments();

// An XML property list whose root is `depth` nested arrays.
std::string nestedXMLPropertyList(std::size_t depth);
// A binary property list made only of arrays: object i holds references to `arrays[i]`; object 0
// is the root.
std::string binaryPropertyList(const std::vector<std::vector<std::uint32_t>>& arrays);
// A binary property list whose root is one ASCII string.
std::string binaryPropertyListOfString(std::string_view text);
// A binary property list whose root is `depth` nested arrays.
std::string nestedBinaryPropertyList(std::size_t depth);

// Makes a FIFO at `path` that anybody may open.
void makeFIFO(const std::filesystem::path& path);
// Runs `read` while `fifo` has no writer and says whether it returned on its own. When it still
// waits after a generous grace period, a writer is opened and closed so that it can end, and the
// answer is false.
bool returnsWithoutWaiting(const std::filesystem::path& fifo, const std::function<void()>& read);

}  // namespace ZQTest

namespace ZQTest {

// Rewrites the seal `sealFile` so that its code directory also holds `depth` nested arrays; the
// rest of the seal stays as it was.
void deepenSeal(const std::filesystem::path& sealFile, std::size_t depth = 200000);

// Rewrites the seal `sealFile` as a well-formed document of about `bytes` bytes: the seal as it was,
// with a member "padding" holding that many bytes' worth of empty objects (millions of values).
void widenSeal(const std::filesystem::path& sealFile, std::size_t bytes = 15 * 1024 * 1024);

}  // namespace ZQTest
