/*
 * Looks up short texts in the bundle's JSON tables and fills the percentage format. A lookup asks
 * for the language's merged table, which is built from the candidate files on first use and then
 * kept, and falls back to the key itself. A file that cannot be read or parsed is skipped, so the
 * remaining files still supply their texts.
 */
#include "ZQFanStringTable.h"

#include "ZQFanLocalization.h"
#include "ZQFileIO.h"
#include "ZQJSONCoding.h"
#include "ZQLocalizedString.h"

namespace {
constexpr std::uintmax_t maxTableBytes = 4 * 1024 * 1024;
}

ZQFanStringTable::ZQFanStringTable(std::optional<ZQBundle> bundle) : bundle_(std::move(bundle)) {}

ZQFanStringTable& ZQFanStringTable::shared() {
  static ZQFanStringTable table(ZQBundle::main());
  return table;
}

QString ZQFanStringTable::text(std::string_view key) { return shared().text(key, ZQFanLocalization::effectiveLanguage()); }

QString ZQFanStringTable::text(std::string_view key, ZQFanLanguage language) {
  const Table& table = tableFor(language);
  const auto found = table.find(key);
  // The view points into the kept table or at the caller's key; the text is copied into the
  // QString before returning.
  const std::string_view result = found == table.end() ? key : std::string_view(found->second);
  return QString::fromUtf8(result.data(), qsizetype(result.size()));
}

const ZQFanStringTable::Table& ZQFanStringTable::tableFor(ZQFanLanguage language) {
  if (const auto found = tables_.find(language); found != tables_.end()) return found->second;
  Table merged;
  if (bundle_) {
    // Most preferred file first; emplace keeps the first text found for a key, as a lookup would.
    for (const auto& file : ZQLocalizedStringFiles(*bundle_, "Localizable", {std::string(language.rawValue())})) {
      const auto bytes = ZQReadFile(file, maxTableBytes);
      if (!bytes) continue;
      // Counted once the bytes are read, so a malformed file counts too.
      ++filesRead_;
      try {
        const ZQJson table = ZQJSON::parse(*bytes);
        if (!table.is_object()) continue;
        for (const auto& [key, value] : table.items())
          if (value.is_string()) merged.emplace(key, value.get<std::string>());
      } catch (const std::exception&) {
        // A malformed table counts as absent.
      }
    }
  }
  // An empty table is kept as well, so a language without files is not searched again. Adding
  // other languages later does not move the stored tables, so the returned reference stays valid.
  return tables_.emplace(language, std::move(merged)).first->second;
}

QString zqFanPercentText(long long value) {
  const QString format = ZQFanStringTable::text("%lld%");
  // The number is the only argument; the format comes from our own bundle, never from outside.
  QString result;
  // For 42, "%lld%" matches the placeholder at index 0, appends "42" and goes on at index 4, where
  // the single "%" is copied: "42%". A translation written "%lld%%" gives the same, since the pair
  // becomes one sign.
  for (qsizetype i = 0; i < format.size(); ++i) {
    if (format.mid(i, 4) == QLatin1String("%lld")) {
      result += QString::number(value);
      i += 3;
    } else if (format.mid(i, 2) == QLatin1String("%%")) {
      result += QLatin1Char('%');
      ++i;
    } else {
      result += format.at(i);
    }
  }
  return result;
}
