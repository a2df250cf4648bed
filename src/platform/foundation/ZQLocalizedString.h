#pragma once
// String tables of a bundle: the interface texts an application translates for itself, looked up by
// key. A table is a JSON object of key -> text, kept as Contents/Resources/<language>.lproj/<table>.json
// for each language the application translates, with Contents/Resources/<table>.json as the
// unlocalized fallback. The default table is "Localizable".
//
// A lookup tries the user's preferred languages in order (each first as given, e.g. "zh_CN", then as
// "zh-CN", then its base language "zh"), then "Base", then the unlocalized table; a key found nowhere
// gives the key itself, so a missing translation shows the developer's text. Files are read on every
// lookup (tables are small and lookups rare) and an unreadable or malformed table counts as absent.
// Safe to call from any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ZQBundle.h"

// The user's preferred interface languages, most preferred first: $LANGUAGE (a colon-separated list),
// else the first of $LC_ALL, $LC_MESSAGES, $LANG that is set; encodings and modifiers are dropped and
// "C"/"POSIX" are skipped.
std::vector<std::string> ZQPreferredLanguages();

std::string ZQLocalizedString(const ZQBundle& bundle, std::string_view key, std::string_view table = "Localizable",
                              const std::vector<std::string>& languages = ZQPreferredLanguages());

// The table files a lookup tries, most preferred first (the files need not exist); empty for a table
// name that is not a plain file name.
std::vector<std::filesystem::path> ZQLocalizedStringFiles(const ZQBundle& bundle, std::string_view table,
                                                          const std::vector<std::string>& languages);

// The same lookup in the main bundle's default table; the key itself when the process has no bundle.
std::string ZQMainBundleLocalizedString(std::string_view key);
