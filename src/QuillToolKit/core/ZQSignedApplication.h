#pragma once
// Pins one signed build on disk by its code-directory hash.
//
// `requirement(at:)` gives the text cdhash H"<lowercase hex>" for a validly sealed application bundle
// or executable: a peer satisfies it only when it runs exactly that build. A rebuilt or re-signed
// copy yields a different text, an altered copy none. Every trust decision between the processes of
// the system (helper and application, bridge and host) is made with such a text.
// Stateless; blocking (it hashes every sealed file); safe on any thread; never throws.

#include <filesystem>
#include <optional>
#include <string>

namespace ZQSignedApplication {

// None when the code cannot be opened, is not validly signed (strict check), or has no cdhash.
std::optional<std::string> requirement(const std::filesystem::path& at) noexcept;

}  // namespace ZQSignedApplication
