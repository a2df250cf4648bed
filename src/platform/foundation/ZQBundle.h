#pragma once
// Application bundles, laid out as on a Mac: <name>.app/Contents/{Info.plist, MacOS/, Resources/, ...}.
// A bundle is opened from its folder; its Info.plist (XML or binary property list) is read once, when
// it is opened, and exposed as a JSON object (dictionaries, arrays, strings, integers, reals, booleans;
// dates as seconds since 2001, data as Base64 text).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ZQJSONCoding.h"

class ZQBundle {
 public:
  // The bundle at `path`: a folder holding Contents/Info.plist that parses as a dictionary.
  static std::optional<ZQBundle> at(const std::filesystem::path& path);

  // The bundle of the running program: the .app whose Contents/MacOS folder holds the executable
  // (resolved through /proc/self/exe). None for a program outside any bundle.
  static const std::optional<ZQBundle>& main();

  // The bundle containing `executable` when it sits in <bundle>/Contents/MacOS/.
  static std::optional<ZQBundle> containing(const std::filesystem::path& executable);

  const std::filesystem::path& bundlePath() const { return path_; }
  std::filesystem::path contentsPath() const { return path_ / "Contents"; }

  // The value of an Info.plist key; none when absent.
  std::optional<ZQJson> objectForInfoDictionaryKey(std::string_view key) const;
  std::optional<std::string> bundleIdentifier() const;  // CFBundleIdentifier, when a string
  // Contents/MacOS/<CFBundleExecutable>; none when the key is missing or names no plain file name.
  std::optional<std::filesystem::path> executablePath() const;
  // Contents/Resources/<name>.<extension> when that file exists.
  std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view extension) const;

 private:
  ZQBundle(std::filesystem::path path, ZQJson info) : path_(std::move(path)), info_(std::move(info)) {}
  std::filesystem::path path_;
  ZQJson info_;
};

// Reads a property list file (XML or binary) into JSON as described above; none when it cannot be
// read or parsed, when it is not a regular file, or when it is larger or nests deeper than a real
// one (see ZQPropertyListShape.h). The file is read as ZQReadFile reads it: never waiting on it.
std::optional<ZQJson> ZQReadPropertyList(const std::filesystem::path& path);
// The same for a property list's bytes.
std::optional<ZQJson> ZQPropertyListFromBytes(std::string_view bytes);
// Writes a JSON value as an XML property list (integers stay integers, reals stay reals).
bool ZQWritePropertyList(const std::filesystem::path& path, const ZQJson& value);
