// The code keeps, beside each layer's sources, a list of the catalog keys it looks up
// (ZQFanLocalizedKeys.inc: C++ string literals). These tests tie the three together: every Chinese
// text in the sources is listed (or is one of the few texts that are no key), and every listed key
// is translated into every language. A text added to the code without a translation fails here.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "ZQFanShippedCatalog.h"

namespace {

struct Literal {
  std::string text;
  int line;
};

bool isIdentifierCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void appendUTF8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The string literals of C++ source text, with escapes decoded and adjacent literals joined as the
// compiler joins them. Comments and character literals are skipped.
std::vector<Literal> stringLiterals(std::string_view code) {
  std::vector<Literal> literals;
  bool joinable = false;  // only white space and comments since the last literal
  int line = 1;
  std::size_t i = 0;
  auto prefixBefore = [&](std::size_t at) {
    std::size_t start = at;
    while (start > 0 && isIdentifierCharacter(code[start - 1])) --start;
    return code.substr(start, at - start);
  };
  auto readEscaped = [&](char quote) {  // at the opening quote; returns the decoded body
    std::string body;
    for (++i; i < code.size() && code[i] != quote && code[i] != '\n'; ++i) {
      if (code[i] != '\\' || i + 1 >= code.size()) {
        body += code[i];
        continue;
      }
      const char e = code[++i];
      switch (e) {
        case 'n': body += '\n'; break;
        case 't': body += '\t'; break;
        case 'r': body += '\r'; break;
        case 'a': body += '\a'; break;
        case 'b': body += '\b'; break;
        case 'f': body += '\f'; break;
        case 'v': body += '\v'; break;
        case 'x': {
          unsigned value = 0;
          while (i + 1 < code.size() && std::isxdigit(static_cast<unsigned char>(code[i + 1])))
            value = value * 16 + std::stoi(std::string(1, code[++i]), nullptr, 16);
          body += static_cast<char>(value);
          break;
        }
        case 'u':
        case 'U': {
          const std::size_t digits = e == 'u' ? 4 : 8;
          appendUTF8(body, static_cast<std::uint32_t>(std::stoul(std::string(code.substr(i + 1, digits)), nullptr, 16)));
          i += digits;
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            unsigned value = e - '0';
            for (int n = 0; n < 2 && i + 1 < code.size() && code[i + 1] >= '0' && code[i + 1] <= '7'; ++n)
              value = value * 8 + (code[++i] - '0');
            body += static_cast<char>(value);
          } else {
            body += e;  // \" \' \\ \?
          }
      }
    }
    return body;
  };

  while (i < code.size()) {
    const char c = code[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (code.substr(i, 2) == "//") {
      i = code.find('\n', i);
      if (i == std::string_view::npos) i = code.size();
    } else if (code.substr(i, 2) == "/*") {
      const std::size_t end = code.find("*/", i + 2);
      const std::size_t stop = end == std::string_view::npos ? code.size() : end + 2;
      for (; i < stop; ++i) line += code[i] == '\n';
    } else if (c == '"') {
      const std::string_view prefix = prefixBefore(i);
      const int startLine = line;
      std::string body;
      if (!prefix.empty() && prefix.back() == 'R') {
        const std::size_t open = code.find('(', i);
        const std::string terminator = ")" + std::string(code.substr(i + 1, open - i - 1)) + "\"";
        const std::size_t close = code.find(terminator, open);
        const std::size_t stop = close == std::string_view::npos ? code.size() : close + terminator.size();
        body = std::string(code.substr(open + 1, (close == std::string_view::npos ? code.size() : close) - open - 1));
        for (; i < stop; ++i) line += code[i] == '\n';
      } else {
        body = readEscaped('"');
        ++i;
      }
      if (joinable && prefix.empty() && !literals.empty())
        literals.back().text += body;
      else
        literals.push_back({std::move(body), startLine});
      joinable = true;
    } else if (c == '\'' && (prefixBefore(i).empty() || prefixBefore(i) == "u8" || prefixBefore(i) == "u" ||
                             prefixBefore(i) == "U" || prefixBefore(i) == "L")) {
      readEscaped('\'');  // a character literal (a quote after a digit is a digit separator)
      ++i;
      joinable = false;
    } else {
      ++i;
      joinable = false;
    }
  }
  return literals;
}

// Whether a text holds Chinese (or other East Asian) script or full-width punctuation.
bool holdsEastAsianText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = byte;
    std::size_t length = 1;
    if (byte >= 0xF0) {
      cp = byte & 0x07, length = 4;
    } else if (byte >= 0xE0) {
      cp = byte & 0x0F, length = 3;
    } else if (byte >= 0xC0) {
      cp = byte & 0x1F, length = 2;
    }
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    if ((cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
        (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x20000 && cp <= 0x3FFFF))
      return true;
  }
  return false;
}

// Chinese texts in the code that are no catalog key.
const std::set<std::string> nonKeyTexts = {
    // Prefixes of stored reading names; the catalog holds their "%lld" / "%@" formats.
    "风扇 ", "电池 · ", "存储 · ", "CPU 核心 · ",
    // Language names in their own language, never translated.
    "简体中文", "繁體中文", "日本語", "한국어",
    // The full stop that marks the catalog's message templates.
    "。",
    // Keys of the standalone tool's own string table, not of this catalog.
    "本地优先 · 自由使用", "返回工具", "偏好设置",
};

constexpr std::string_view listName = "ZQFanLocalizedKeys.inc";

std::vector<std::filesystem::path> sourceRoots() {
  std::vector<std::filesystem::path> roots;
  for (const char* name : {"src", "apps"})
    if (std::filesystem::is_directory(projectRoot() / name)) roots.push_back(projectRoot() / name);
  return roots;
}

bool isSourceFile(const std::filesystem::path& path) {
  const auto extension = path.extension();
  return extension == ".h" || extension == ".hpp" || extension == ".cpp" || extension == ".cc";
}

std::string readText(const std::filesystem::path& path) {
  auto bytes = ZQReadFile(path);
  if (!bytes) ADD_FAILURE() << "cannot read " << path;
  return bytes.value_or("");
}

// The list that covers a source file: the nearest ZQFanLocalizedKeys.inc in its folder or above,
// up to the source root.
std::optional<std::filesystem::path> listFor(const std::filesystem::path& file, const std::filesystem::path& root) {
  for (auto folder = file.parent_path();; folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / listName)) return folder / listName;
    if (folder == root || !folder.has_relative_path()) return std::nullopt;
  }
}

std::set<std::string> listedKeys(const std::filesystem::path& list) {
  std::set<std::string> keys;
  for (auto& literal : stringLiterals(readText(list))) keys.insert(std::move(literal.text));
  return keys;
}

}  // namespace

TEST(LocalizedKeys, ScannerReadsLiteralsAsTheCompilerDoes) {
  const std::string code = R"code(
// "注释" is skipped, /* "也跳过" */ too
const char* a = "风扇 %lld";  /* "不算" */
auto b = "Ventora · 风扇转速\n%@";
auto c = "系统" "设置";
auto d = u8"左风扇"
         // a comment between the parts
         "右";
char e = '"'; int f = 1'000'000; char g = u8'x';
auto h = R"x(原样"\n")x";
auto i = "a\"b\\c\x41\101\u00B7";
)code";
  std::vector<std::pair<std::string, int>> found;
  for (const auto& literal : stringLiterals(code)) found.emplace_back(literal.text, literal.line);
  const std::vector<std::pair<std::string, int>> expected = {
      {"风扇 %lld", 3}, {"Ventora · 风扇转速\n%@", 4}, {"系统设置", 5}, {"左风扇右", 6},
      {"原样\"\\n\"", 10}, {"a\"b\\cAA·", 11},
  };
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(holdsEastAsianText("。"));
  EXPECT_TRUE(holdsEastAsianText("한국어"));
  EXPECT_TRUE(holdsEastAsianText("（"));
  EXPECT_FALSE(holdsEastAsianText("Ventora · %@ — °C"));
}

TEST(LocalizedKeys, EveryChineseTextInTheSourcesIsAListedKey) {
  int scanned = 0;
  for (const auto& root : sourceRoots()) {
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
      if (!item.is_regular_file() || !isSourceFile(item.path())) continue;
      const auto list = listFor(item.path(), root);
      const std::set<std::string> keys = list ? listedKeys(*list) : std::set<std::string>{};
      for (const auto& literal : stringLiterals(readText(item.path()))) {
        if (!holdsEastAsianText(literal.text) || nonKeyTexts.contains(literal.text)) continue;
        ++scanned;
        EXPECT_TRUE(keys.contains(literal.text))
            << item.path().string() << ":" << literal.line << ": \"" << literal.text << "\" is not listed in "
            << (list ? list->string() : "a " + std::string(listName) + " of this folder or above");
      }
    }
  }
  EXPECT_GT(scanned, 0) << "no Chinese text found in the sources: the scan looks in the wrong place";
}

TEST(LocalizedKeys, EveryListedKeyIsTranslatedIntoEveryLanguage) {
  ShippedCatalog shipped;
  int lists = 0;
  for (const auto& root : sourceRoots()) {
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
      if (!item.is_regular_file() || item.path().filename() != listName) continue;
      ++lists;
      const auto keys = listedKeys(item.path());
      EXPECT_FALSE(keys.empty()) << item.path();
      for (const auto& key : keys) {
        const bool present = shipped.translations.contains(key);
        EXPECT_TRUE(present) << item.path().string() << ": \"" << key << "\" is not in the catalog";
        if (!present) continue;
        for (ZQFanLanguage language : catalogLanguages())
          EXPECT_FALSE(shipped.text(key, language).empty())
              << item.path().string() << ": \"" << key << "\" has no " << language.rawValue() << " text";
      }
    }
  }
  EXPECT_GT(lists, 0);
}
