#include "ZQPropertyListShape.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ZQJSONCoding.h"

namespace {

bool isContainerName(std::string_view name) {
  const auto equalsIgnoringCase = [&](std::string_view word) {
    return name.size() == word.size() && std::equal(name.begin(), name.end(), word.begin(), [](char a, char b) {
             return (a | 0x20) == b;
           });
  };
  return equalsIgnoringCase("array") || equalsIgnoringCase("dict") || equalsIgnoringCase("plist");
}

std::string_view tagName(std::string_view tag) {
  const auto end = tag.find_first_of(" \t\r\n/>");
  return tag.substr(0, end);
}

}  // namespace

// Every element that is not a container may hold text only, and the end of every tag is the same
// whether or not a reader honours quotes; so no reader can see a container open that this scan
// misses, nor a container closed that it keeps open.
bool ZQXMLPropertyListIsBounded(std::string_view xml) {
  if (xml.size() > kMaxPropertyListBytes || xml.find('\0') != std::string_view::npos) return false;
  std::vector<std::string_view> open;  // the containers, innermost last
  bool inLeaf = false;                 // inside an element that may hold only text
  std::string_view leaf;
  std::size_t i = 0;
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = xml.substr(i);
    const auto skipPast = [&](std::string_view terminator) {
      const auto end = xml.find(terminator, i);
      if (end == std::string_view::npos) return false;
      i = end + terminator.size();
      return true;
    };
    if (rest.starts_with("<!--")) {
      if (inLeaf || !skipPast("-->")) return false;
      continue;
    }
    if (rest.starts_with("<?")) {
      if (inLeaf || !skipPast("?>")) return false;
      continue;
    }
    const auto end = rest.find('>');
    if (end == std::string_view::npos) return false;
    const std::string_view tag = rest.substr(1, end - 1);
    if (tag.find('<') != std::string_view::npos || std::count(tag.begin(), tag.end(), '"') % 2 != 0 ||
        std::count(tag.begin(), tag.end(), '\'') % 2 != 0)
      return false;
    i += end + 1;
    if (tag.starts_with("!")) {  // a document type declaration, without an internal subset
      if (inLeaf || tag.find('[') != std::string_view::npos) return false;
      continue;
    }
    if (tag.starts_with("/")) {
      const std::string_view name = tagName(tag.substr(1));
      if (inLeaf) {
        if (name != leaf) return false;
        inLeaf = false;
      } else {
        if (open.empty() || name != open.back()) return false;
        open.pop_back();
      }
      continue;
    }
    if (inLeaf) return false;
    const std::string_view name = tagName(tag);
    if (name.empty()) return false;
    if (tag.ends_with("/")) continue;
    if (isContainerName(name)) {
      if (open.size() > ZQJSON::kMaxDepth) return false;  // the <plist> element itself is one more
      open.push_back(name);
    } else {
      inLeaf = true;
      leaf = name;
    }
  }
  return open.empty() && !inLeaf;
}

namespace {

std::uint64_t bigEndian(const unsigned char* p, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | p[i];
  return value;
}

// The objects of a binary list: a table of offsets, and in each container object a run of
// references to other objects.
class BinaryList {
 public:
  explicit BinaryList(std::string_view bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

  bool readTrailer() {
    if (size_ < 8 + 32 || std::string_view(reinterpret_cast<const char*>(data_), 6) != "bplist") return false;
    const unsigned char* trailer = data_ + size_ - 32;
    offsetSize_ = trailer[6];
    referenceSize_ = trailer[7];
    count_ = bigEndian(trailer + 8, 8);
    root_ = bigEndian(trailer + 16, 8);
    table_ = bigEndian(trailer + 24, 8);
    const std::uint64_t end = size_ - 32;
    return offsetSize_ >= 1 && offsetSize_ <= 8 && referenceSize_ >= 1 && referenceSize_ <= 8 && count_ >= 1 &&
           count_ <= kMaxPropertyListNodes && root_ < count_ && table_ >= 8 && table_ <= end &&
           count_ * offsetSize_ <= end - table_;
  }

  std::uint64_t count() const { return count_; }
  std::uint64_t root() const { return root_; }

  // Whether an object is a container, and the references it holds; false when the object lies
  // outside the list, or is a string holding a NUL character (the library aborts on reading one).
  bool references(std::uint64_t object, bool& container, std::vector<std::uint64_t>& out) const {
    out.clear();
    container = false;
    const std::uint64_t offset = bigEndian(data_ + table_ + object * offsetSize_, offsetSize_);
    if (offset < 8 || offset >= table_) return false;
    const unsigned char marker = data_[offset];
    const unsigned type = marker >> 4;
    const bool string = type == 0x5 || type == 0x6;
    if (!string && (type < 0xA || type > 0xD)) return true;
    std::uint64_t position = offset + 1;
    std::uint64_t length = marker & 0x0F;
    if (length == 0x0F) {  // the count follows as an integer object
      if (position >= table_ || (data_[position] >> 4) != 0x1) return false;
      const std::size_t width = std::size_t(1) << (data_[position] & 0x0F);
      if (width > 8 || position + 1 + width > table_) return false;
      length = bigEndian(data_ + position + 1, width);
      position += 1 + width;
    }
    if (string) {
      const std::uint64_t unit = type == 0x6 ? 2 : 1;
      if (length > table_ - position || length * unit > table_ - position) return false;
      for (std::uint64_t i = 0; i < length; ++i)
        if (bigEndian(data_ + position + i * unit, static_cast<std::size_t>(unit)) == 0) return false;
      return true;
    }
    container = true;
    const std::uint64_t references = type == 0xD ? 2 * length : length;
    if (length > kMaxPropertyListNodes || references * referenceSize_ > table_ - position) return false;
    out.reserve(static_cast<std::size_t>(references));
    for (std::uint64_t i = 0; i < references; ++i) {
      const std::uint64_t target = bigEndian(data_ + position + i * referenceSize_, referenceSize_);
      if (target >= count_) return false;
      out.push_back(target);
    }
    return true;
  }

 private:
  const unsigned char* data_;
  std::uint64_t size_;
  unsigned offsetSize_ = 0, referenceSize_ = 0;
  std::uint64_t count_ = 0, root_ = 0, table_ = 0;
};

}  // namespace

// A walk from the root that visits each object once, keeping for each the height and the number of
// values of the tree the library would build from it (shared objects counted once per reference).
bool ZQBinaryPropertyListIsBounded(std::string_view bytes) {
  if (bytes.size() > kMaxPropertyListBytes) return false;
  BinaryList list(bytes);
  if (!list.readTrailer()) return false;
  enum : std::uint8_t { unseen, visiting, done };
  const auto count = static_cast<std::size_t>(list.count());
  std::vector<std::uint8_t> state(count, unseen);
  std::vector<std::uint32_t> height(count, 0);
  std::vector<std::uint64_t> values(count, 0);
  struct Frame {
    std::uint64_t object;
    bool container = false;
    std::vector<std::uint64_t> children;
    std::size_t next = 0;
  };
  std::vector<Frame> path;  // containers only, but for a value on top that is about to be done
  const auto enter = [&](std::uint64_t object) {
    Frame frame{object, false, {}, 0};
    if (!list.references(object, frame.container, frame.children)) return false;
    if (frame.container && path.size() >= ZQJSON::kMaxDepth) return false;
    state[object] = visiting;
    path.push_back(std::move(frame));
    return true;
  };
  if (!enter(list.root())) return false;
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.next < frame.children.size()) {
      const std::uint64_t child = frame.children[frame.next++];
      if (state[child] == visiting) return false;  // a cycle
      if (state[child] == unseen) {
        if (!enter(child)) return false;
      } else if (path.size() + height[child] > ZQJSON::kMaxDepth) {
        return false;
      }
      continue;
    }
    // Every child is done: this object's tree is known.
    std::uint32_t tallest = 0;
    std::uint64_t total = 1;
    for (const std::uint64_t child : frame.children) {
      tallest = std::max(tallest, height[child]);
      total = std::min<std::uint64_t>(total + values[child], kMaxPropertyListNodes + 1);
    }
    const std::uint64_t object = frame.object;
    height[object] = frame.container ? tallest + 1 : 0;
    values[object] = total;
    state[object] = done;
    if (height[object] > ZQJSON::kMaxDepth || values[object] > kMaxPropertyListNodes) return false;
    path.pop_back();
  }
  return true;
}
