// Feeds arbitrary bytes to the seal reader as a peer's bundle would hold them: every peer that
// connects to a listener has its seal read, so no seal may crash or stall the reader. Checks that
// a seal either is refused with a status or yields a code directory with its hashes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "SecSeal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool verify : {false, true}) {
    SecCodeDirectory directory;
    const SecStatus status = SecSealParse(text, "/Fuzz.app/Contents/MacOS/Fuzz", verify, directory);
    if (status == SecStatus::success && directory.information.unique.size() != 32) std::abort();
  }
  return 0;
}
