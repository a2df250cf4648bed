// Feeds arbitrary bytes to the property-list reader (XML and binary) as a bundle on disk would
// present them, and to both shape checks whatever the bytes look like. Checks that nothing the
// reader accepts nests deeper than the bound; a crash or a hang in the library is a finding.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "JSONDepth.h"
#include "ZQBundle.h"
#include "ZQPropertyListShape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)ZQXMLPropertyListIsBounded(bytes);
  (void)ZQBinaryPropertyListIsBounded(bytes);
  if (const auto parsed = ZQPropertyListFromBytes(bytes); parsed && depthOf(*parsed) > ZQJSON::kMaxDepth + 1)
    std::abort();
  return 0;
}
