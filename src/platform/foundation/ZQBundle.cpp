/*
 * Turns property lists into ZQJson and back, and locates application bundles on top of that.
 * Incoming bytes pass a size and shape check, libplist builds a tree from them, and toJson copies
 * the tree into JSON before it is freed; writing runs the other way through fromJson.
 * ZQBundle::containing and ZQBundle::main both end in ZQBundle::at, which loads Info.plist, and
 * later key lookups use that stored copy without reading the file again.
 */
#include "ZQBundle.h"

#include <plist/plist.h>

#include <memory>

#include "ZQBase64.h"
#include "ZQFileIO.h"
#include "ZQPlatformPaths.h"
#include "ZQPropertyListShape.h"

namespace fs = std::filesystem;

namespace {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Copies a node and everything below it. One element that cannot be converted fails the whole
// conversion, so a caller never gets a list with entries silently dropped.
std::optional<ZQJson> toJson(plist_t node, int depth = 0) {
  // The null test also covers a failed parse, which leaves the root null. The depth limit bounds
  // the recursion, with the root at depth 0.
  if (!node || depth > static_cast<int>(ZQJSON::kMaxDepth)) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return ZQJson(value != 0);
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // libplist keeps negative integers as their 64-bit two's complement.
      return ZQJson(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return ZQJson(value);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      // The pointer belongs to the node, so it is copied and not freed. The explicit length keeps
      // any embedded zero bytes.
      const char* value = plist_get_string_ptr(node, &length);
      return ZQJson(value ? std::string(value, length) : std::string());
    }
    case PLIST_DATA: {
      char* value = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &value, &length);
      std::string bytes(value ? value : "", value ? length : 0);
      // Unlike the string pointer above, this buffer is a copy handed to the caller, which has to
      // free it.
      free(value);
      return ZQJson(ZQBase64Encode(bytes));
    }
    case PLIST_DATE: {
      int32_t seconds = 0, microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      // Joins both parts into one real: 1 second and 500000 microseconds give 1.5.
      return ZQJson(static_cast<double>(seconds) + microseconds / 1e6);
    }
    case PLIST_ARRAY: {
      ZQJson array = ZQJson::array();
      const uint32_t count = plist_array_get_size(node);
      for (uint32_t i = 0; i < count; ++i) {
        auto element = toJson(plist_array_get_item(node, i), depth + 1);
        if (!element) return std::nullopt;
        array.push_back(std::move(*element));
      }
      return array;
    }
    case PLIST_DICT: {
      ZQJson object = ZQJson::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        // A null key is how libplist signals the end of the dictionary.
        if (!key) break;
        std::string name = key;
        // The key is allocated for the caller, but the value still belongs to the tree and must
        // not be freed here.
        free(key);
        auto element = toJson(value, depth + 1);
        if (!element) {
          // The iterator is a separate allocation, so this early exit has to release it as the
          // normal end of the loop does.
          free(it);
          return std::nullopt;
        }
        object[name] = std::move(*element);
      }
      free(it);
      return object;
    }
    // Node types without a JSON form here, such as UID, make the whole list unreadable.
    default:
      return std::nullopt;
  }
}

// Builds a new tree that the caller owns; appending or setting a child hands it to its parent, so
// freeing the root frees everything. The round trip is not symmetric: data and dates that toJson
// read are written back as plain strings and reals.
plist_t fromJson(const ZQJson& value) {
  switch (value.type()) {
    case ZQJson::value_t::boolean: return plist_new_bool(value.get<bool>());
    case ZQJson::value_t::number_integer:
    case ZQJson::value_t::number_unsigned: return plist_new_uint(static_cast<uint64_t>(value.get<std::int64_t>()));
    case ZQJson::value_t::number_float: return plist_new_real(value.get<double>());
    case ZQJson::value_t::string: return plist_new_string(value.get<std::string>().c_str());
    case ZQJson::value_t::array: {
      plist_t array = plist_new_array();
      for (const auto& element : value) plist_array_append_item(array, fromJson(element));
      return array;
    }
    case ZQJson::value_t::object: {
      plist_t dict = plist_new_dict();
      for (const auto& [key, element] : value.items()) plist_dict_set_item(dict, key.c_str(), fromJson(element));
      return dict;
    }
    // Property lists written here have no null, so a JSON null becomes an empty string.
    default: return plist_new_string("");
  }
}

}  // namespace

std::optional<ZQJson> ZQPropertyListFromBytes(std::string_view bytes) {
  // Runs before the length is narrowed to 32 bits and before libplist sees any input.
  if (bytes.empty() || bytes.size() > kMaxPropertyListBytes) return std::nullopt;
  const auto size = static_cast<uint32_t>(bytes.size());
  plist_t root = nullptr;
  if (plist_is_binary(bytes.data(), size)) {
    // The shape check for each format comes before its parser, so a refused list is never built
    // into a tree.
    if (!ZQBinaryPropertyListIsBounded(bytes)) return std::nullopt;
    plist_from_bin(bytes.data(), size, &root);
  } else {
    if (!ZQXMLPropertyListIsBounded(bytes)) return std::nullopt;
    plist_from_xml(bytes.data(), size, &root);
  }
  // Owns the tree through the conversion and frees it on return, which is fine because toJson
  // copies what it keeps.
  PlistPtr owner(root);
  return toJson(root);
}

std::optional<ZQJson> ZQReadPropertyList(const fs::path& path) {
  const auto bytes = ZQReadFile(path, kMaxPropertyListBytes);
  if (!bytes) return std::nullopt;
  return ZQPropertyListFromBytes(*bytes);
}

bool ZQWritePropertyList(const fs::path& path, const ZQJson& value) {
  PlistPtr root(fromJson(value));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  // No text was produced, so the existing file at the path is left alone.
  if (!xml) return false;
  const bool ok = ZQWriteFileAtomically(path, std::string_view(xml, length), 0644);
  free(xml);
  return ok;
}

std::optional<ZQBundle> ZQBundle::at(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) return std::nullopt;
  absolute = absolute.lexically_normal();
  // A trailing slash survives normalisation as an empty file name: "/x/Foo.app/" becomes
  // "/x/Foo.app".
  if (absolute.has_filename() == false) absolute = absolute.parent_path();
  if (!fs::is_directory(absolute, error)) return std::nullopt;
  auto info = ZQReadPropertyList(absolute / "Contents/Info.plist");
  // Guarantees that info_ is an object, which the key lookups rely on.
  if (!info || !info->is_object()) return std::nullopt;
  return ZQBundle(absolute, std::move(*info));
}

std::optional<ZQBundle> ZQBundle::containing(const fs::path& executable) {
  // Judges by folder names alone: "/x/Foo.app/Contents/MacOS/tool" leads to "/x/Foo.app", and at
  // then checks that a bundle is really there.
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  return at(contents.parent_path());
}

const std::optional<ZQBundle>& ZQBundle::main() {
  // Worked out once, on the first call; a result of none is kept for the life of the process too.
  static const std::optional<ZQBundle> bundle = containing(ZQPlatform::executablePath());
  return bundle;
}

std::optional<ZQJson> ZQBundle::objectForInfoDictionaryKey(std::string_view key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  // Returns a copy, so the value stays valid after the bundle is gone.
  return *it;
}

std::optional<std::string> ZQBundle::bundleIdentifier() const {
  auto value = objectForInfoDictionaryKey("CFBundleIdentifier");
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<fs::path> ZQBundle::executablePath() const {
  auto value = objectForInfoDictionaryKey("CFBundleExecutable");
  if (!value || !value->is_string()) return std::nullopt;
  const std::string name = value->get<std::string>();
  // The name comes from the plist, so anything that could point outside the MacOS folder is
  // refused. Whether the file exists is not checked.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
  return contentsPath() / "MacOS" / name;
}

std::optional<fs::path> ZQBundle::pathForResource(std::string_view name, std::string_view extension) const {
  // An empty extension adds no dot: "icon" with "png" gives "icon.png", with "" just "icon".
  const std::string file = std::string(name) + (extension.empty() ? "" : "." + std::string(extension));
  // Only direct entries of Resources can be found; names with subfolders give none.
  if (file.find('/') != std::string::npos) return std::nullopt;
  fs::path path = contentsPath() / "Resources" / file;
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  return path;
}
