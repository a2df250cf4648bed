#pragma once
// Where system-wide and per-user state lives. System paths derive from ZQ_PLATFORM_ROOT (default "/"),
// so a test can run a whole machine inside a temporary folder; per-user paths follow XDG.
// Every call reads the environment afresh; nothing here is cached.

#include <filesystem>

namespace ZQPlatform {

std::filesystem::path root();                         // $ZQ_PLATFORM_ROOT, else "/"
std::filesystem::path runDirectory();                 // <root>/run/zq: sockets
std::filesystem::path stateDirectory();               // <root>/var/lib/zq: persistent system state
std::filesystem::path configDirectory();              // <root>/etc/zq: trust anchors and settings

std::filesystem::path homeDirectory();                // $HOME, else the password database
std::filesystem::path applicationSupportDirectory();  // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path userConfigDirectory();          // $XDG_CONFIG_HOME, else ~/.config

// The per-user temporary folder, private to this user (owned by the effective user, no access for
// group or others), where the user's processes meet through their sockets: $XDG_RUNTIME_DIR when it
// is such a folder. Else <$TMPDIR or /tmp>/zq-<euid>, created with mode 0700 when missing; but as
// another user may have made that name first in the shared folder, it is used only when private, and
// otherwise the user's own <cache home>/zq-<euid> ($XDG_CACHE_HOME, else ~/.cache) is made and used.
// Once that one exists it is always preferred, so every process of the user, whenever it starts,
// arrives at the same folder. Never the shared temporary folder itself. Throws std::system_error
// when no private folder can be had.
std::filesystem::path userTemporaryDirectory();

// The running executable, resolved through /proc/self/exe (never argv[0], which any caller can set).
// Empty when it cannot be resolved.
std::filesystem::path executablePath();

}  // namespace ZQPlatform
