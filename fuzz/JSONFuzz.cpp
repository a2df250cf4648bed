// Feeds arbitrary bytes to the JSON reader every outside document goes through. Checks that every
// failure is a decoding error, that what it accepts nests no deeper than the bound, and that what
// it accepts writes out to text that reads back to the same document.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ZQJSONCoding.h"

namespace {

std::size_t depthOf(const ZQJson& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const ZQJson*, std::size_t>> pending{{&root, 1}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const auto& element : *value) pending.emplace_back(&element, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ZQJson parsed;
  try {
    parsed = ZQJSON::parse(text);
  } catch (const ZQDecodingError&) {
    return 0;
  }
  if (depthOf(parsed) > ZQJSON::kMaxDepth) std::abort();
  try {
    if (ZQJSON::parse(ZQJSON::dump(parsed)) != parsed) std::abort();
  } catch (const ZQEncodingError&) {
    std::abort();  // the reader refuses invalid UTF-8, so everything it accepts can be written
  }
  return 0;
}
