#pragma once
// The application's own string table: the few "key" texts the views show as written unless the
// application translates them ("RPM", "°C", "°F", "—", "%lld%"). A key is looked up in the bundle's
// "Localizable" table for the effective interface language (its folders tried as ZQLocalizedString
// does, then "Base", then the unlocalized table); a key found nowhere is its own text.
//
// The tables of a language are read once, at the first lookup in that language, and kept; a language
// change only selects other, possibly already read, tables. Main thread only.

#include <QString>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ZQBundle.h"
#include "ZQFanLanguage.h"

class ZQFanStringTable {
 public:
  // The tables of `bundle` (none: every key is its own text).
  explicit ZQFanStringTable(std::optional<ZQBundle> bundle);

  // The main bundle's table, as the views use it.
  static ZQFanStringTable& shared();
  // The text for `key` in the effective interface language, from the shared table.
  static QString text(std::string_view key);

  QString text(std::string_view key, ZQFanLanguage language);
  // How many table files have been read so far (each at most once per language).
  int filesRead() const { return filesRead_; }

 private:
  using Table = std::map<std::string, std::string, std::less<>>;
  const Table& tableFor(ZQFanLanguage language);

  std::optional<ZQBundle> bundle_;
  std::unordered_map<ZQFanLanguage, Table> tables_;
  int filesRead_ = 0;
};

// "%lld%" of the table filled with a whole number, as the views show percentages.
QString zqFanPercentText(long long value);
