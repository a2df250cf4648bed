// Feeds arbitrary bytes to the JSON reader every outside document goes through. Checks that every
// failure is a decoding error, that what it accepts nests no deeper than the bound, and that what
// it accepts writes out to text that reads back to the same document.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "JSONDepth.h"
#include "ZQJSONCoding.h"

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
