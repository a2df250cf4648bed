#pragma once
// The console user: who sits at the machine, for admitting a privileged service's clients.
//
// The user of the active session on seat0, as logind reports it, counting only sessions of class
// "user" (a greeter or a lock screen is nobody). 0 when nobody is logged in at the console or logind
// cannot be asked; callers treat 0 as "refuse".
//
// Override for tests and simulated machines: <platform root>/etc/zq/console-user holding a decimal
// uid. It is obeyed only when owned by root or by the calling user and not writable by group or
// others; a file whose text is not a uid means nobody (0). Stateless; safe on any thread.

#include <sys/types.h>

#include <filesystem>

uid_t SCDynamicStoreCopyConsoleUser();

// The override file's place under the current platform root.
std::filesystem::path SCDynamicStoreConsoleUserOverridePath();
