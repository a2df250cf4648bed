#include "ZQFanPreferencesStore.h"

#include <array>
#include <string_view>
#include <system_error>

#include "OSLog.h"
#include "ZQFanLocalization.h"
#include "ZQUserDefaults.h"

namespace {
std::filesystem::path defaultURL() {
  return ZQJSONRepository<ZQFanDocument>::applicationURL("Ventora", "preferences.json");
}

void validate(const ZQFanDocument& document) {
  if (document.schemaVersion != 1) throw ZQRepositoryError(ZQRepositoryError::invalid);
}

// What a person is told of a failure: what could not be done, and that nothing is lost (the store
// keeps what it holds and tries again). Catalog source texts, which the views show in the interface
// language.
constexpr const char* readFailure = "无法读取偏好设置，当前设置保持不变，稍后会自动重试。";
constexpr const char* saveFailure = "无法保存偏好设置，更改已保留，稍后会自动重试。";

// The failure itself, for the log, with the file it is about (the platform's wording names it
// already; the repository's and the decoder's do not).
std::string detail(const std::exception& failure, const std::filesystem::path& url) {
  const std::string what = failure.what();
  return what.find(url.string()) != std::string::npos ? what : url.string() + ": " + what;
}

const OSLog& preferencesLog() {
  static const OSLog log("com.quillmere.Ventora", "preferences");
  return log;
}
}  // namespace

ZQFanPreferencesStore::ZQFanPreferencesStore(std::optional<std::filesystem::path> url,
                                             std::unique_ptr<ZQFanTimer> timer, std::unique_ptr<ZQFanFileWatch> files,
                                             QObject* parent)
    : QObject(parent),
      repository_(url ? std::move(*url) : defaultURL(), [] { return ZQFanDocument(); }, validate, maxDocumentBytes),
      timer_(std::move(timer)),
      files_(std::move(files)) {
  // Watched before the first read, so that no change falls between the two. The watch and the timer
  // belong to the store, so neither calls a store that is gone.
  files_->watch({repository_.url()}, [this] { refresh(); });
  files_->watch(ZQFanLocalization::systemLanguageFiles(), [this] {
    ZQFanLocalization::setLanguage(preferences_.language);
    pace();
  });
  refresh();
}

void ZQFanPreferencesStore::setPreferences(const ZQFanPreferences& preferences) {
  // Adopting a document is not written back, nor is whatever an observer sets meanwhile.
  if (loading_) return assign(preferences);
  if (preferences == preferences_) return;
  save(unsaved_.value_or(preferences_), preferences);
}

void ZQFanPreferencesStore::assign(const ZQFanPreferences& preferences) {
  if (preferences == preferences_) return;
  emit preferencesWillChange();
  preferences_ = preferences;
  emit preferencesChanged();
}

void ZQFanPreferencesStore::setError(std::optional<std::string> error) {
  // Every outcome of a read or write ends here, a change not yet written already noted.
  if (!error) loggedFailure_.reset();
  if (error != error_) {
    emit errorWillChange();
    error_ = std::move(error);
    emit errorChanged();
  }
  pace();
}

std::chrono::milliseconds ZQFanPreferencesStore::lockWait() const {
  // One wait for a stopped holder is enough: after it, every re-read would freeze the interface again.
  return lockedByAnother_ ? std::chrono::milliseconds(0) : ZQCoordinationWait;
}

void ZQFanPreferencesStore::fail(const std::exception& failure, Access access) {
  lockedByAnother_ = ZQRepositoryLockedByAnother(failure);
  // Re-reads meet the same failure every 2 s: it is logged when it starts or changes.
  std::string line = OSLogFormat("The preferences could not be %{public}s: %{public}s",
                                 {std::string(access == Access::read ? "read" : "saved"), detail(failure, repository_.url())});
  if (line != loggedFailure_) {
    os_log_error(preferencesLog(), "%{public}s", line.c_str());
    loggedFailure_ = std::move(line);
  }
  setError(access == Access::read ? readFailure : saveFailure);
}

void ZQFanPreferencesStore::pace() {
  const bool due = !files_->watching() || unsaved_ || error_;
  if (due == timed_) return;
  timed_ = due;
  if (due) {
    timer_->start(refreshInterval, true, [this] { refresh(); });
  } else {
    timer_->stop();
  }
}

void ZQFanPreferencesStore::refresh() {
  // A change not yet written goes first; its read-modify-write also brings in what others changed.
  if (unsaved_) return save(*unsaved_, preferences_);
  ZQFanDocument document;
  try {
    document = repository_.load(lockWait());
  } catch (const std::exception& failure) {
    fail(failure, Access::read);
    return;
  }
  lockedByAnother_ = false;
  if (document.preferences != preferences_) receive(document);
  ZQFanLocalization::setLanguage(preferences_.language);
  setError(std::nullopt);
}

void ZQFanPreferencesStore::receive(const ZQFanDocument& document) {
  loading_ = true;
  assign(document.preferences);
  loading_ = false;
  ZQFanLocalization::setLanguage(preferences_.language);
}

void ZQFanPreferencesStore::save(ZQFanPreferences saved, ZQFanPreferences wanted) {
  try {
    // Only what the user altered is set; every other field keeps what the file holds now, which may
    // come from another process.
    const ZQFanDocument written = repository_.update(
        [&](ZQFanDocument& document) {
          ZQFanPreferences& stored = document.preferences;
          if (wanted.language != saved.language) stored.language = wanted.language;
          if (wanted.fahrenheit != saved.fahrenheit) stored.fahrenheit = wanted.fahrenheit;
          if (wanted.animationEnabled != saved.animationEnabled) stored.animationEnabled = wanted.animationEnabled;
          if (wanted.menuDisplays() != saved.menuDisplays()) stored.setMenuDisplays(wanted.menuDisplays());
          if (wanted.curve != saved.curve) stored.curve = wanted.curve.normalized();
        },
        lockWait());
    unsaved_.reset();
    lockedByAnother_ = false;
    receive(written);
    setError(std::nullopt);
  } catch (const std::exception& failure) {
    unsaved_ = saved;
    assign(wanted);
    fail(failure, Access::save);
  }
}

void ZQFanPreferencesStore::importLegacy(const ZQFanPreferences& older) {
  try {
    const std::filesystem::path url = repository_.url();
    const ZQFanDocument written = repository_.update([&](ZQFanDocument& document) {
      if (document.importedLegacy) return;
      std::error_code error;
      // Checked under the file's lock: a file written meanwhile by another process wins.
      if (!std::filesystem::exists(url, error)) {
        if (error) throw std::filesystem::filesystem_error("cannot inspect the preferences file", url, error);
        document.preferences = older;
        document.preferences.curve = older.curve.normalized();
      }
      document.importedLegacy = true;
    }, lockWait());
    lockedByAnother_ = false;
    receive(written);
    setError(std::nullopt);
  } catch (const std::exception& failure) {
    // Nothing of the older preferences is kept in memory: what the store holds stays as it was.
    fail(failure, Access::read);
  }
}

std::optional<ZQFanPreferences> ZQFanPreferencesStore::legacyPreferences(const ZQUserDefaults& defaults) {
  const auto domain = defaults.persistentDomain(defaults.domain());
  if (!domain) return std::nullopt;
  static constexpr std::array<std::string_view, 7> keys = {
      "language", "fahrenheit", "animationEnabled", "menuDisplays", "menuDisplay", "menuTemperature", "curve"};
  ZQJson kept = ZQJson::object();
  for (std::string_view key : keys) {
    const ZQJson* value = ZQJSON::optional(*domain, key);
    if (!value) continue;
    const ZQJson single{{std::string(key), *value}};
    try {
      ZQFanPreferences::fromJSON(single);
    } catch (const ZQDecodingError&) {
      continue;  // an older value of another type must not stand in the way of the rest
    }
    kept[std::string(key)] = *value;
  }
  if (kept.empty()) return std::nullopt;
  return ZQFanPreferences::fromJSON(kept);
}
