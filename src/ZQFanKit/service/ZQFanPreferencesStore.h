#pragma once
// The one object through which the fan application's views read and change the user's preferences.
//
// It keeps the current preferences in memory, writes every real change to the preferences file at
// once, re-reads the file every 2 seconds and applies the chosen language to ZQFanLocalization.
// Several stores, in one process or in many, may share the file: a write is a read-modify-write under
// the repository's exclusive lock that sets only the fields the change altered, so two stores that
// change different fields both keep their change, and each sees the other's at its next re-read.
//
// Failures (an unreadable, damaged or newer file, a failed write) are never thrown: the failure's
// message is published in `error` until the next success, and the file is left as it was. After a
// failed write the unsaved value stays in `preferences` until a re-read finds the file different.
//
// Main thread only. File access is synchronous and waits for the file's lock; the lock is held only
// for one read or one read-modify-write of a small file. Observers connect to the signals: each
// assignment of `preferences` or `error` emits the "will change" signal before the value changes
// (also when the new value equals the old) and the "changed" signal after.

#include <QObject>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ZQFanPreferences.h"
#include "ZQFanTimer.h"
#include "ZQJSONRepository.h"

class ZQUserDefaults;

class ZQFanPreferencesStore final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds refreshInterval{2000};

  // Reads the file at `url` (default: <Application Support>/Quillmere/Ventora/preferences.json) once
  // and then on every tick of `timer`, which it starts as a repeating 2 s timer. Creates no file.
  explicit ZQFanPreferencesStore(std::optional<std::filesystem::path> url = std::nullopt,
                                 std::unique_ptr<ZQFanTimer> timer = ZQMakeFanTimer(), QObject* parent = nullptr);

  const ZQFanPreferences& preferences() const { return preferences_; }
  // Adopts `preferences` and, when it differs from the current value, writes the fields that differ.
  void setPreferences(const ZQFanPreferences& preferences);
  // Changes the preferences in place: `change` receives a copy of the current value.
  template <class Change>
  void editPreferences(Change&& change) {
    ZQFanPreferences next = preferences_;
    std::forward<Change>(change)(next);
    setPreferences(next);
  }

  const std::optional<std::string>& error() const { return error_; }
  const ZQJSONRepository<ZQFanDocument>& repository() const { return repository_; }

  // Re-reads the file now.
  void refresh();
  // Takes over preferences kept before the file existed, at most once and never over an existing file:
  // with no file it writes `older` (curve normalized); with a file it only records that the import took
  // place; once recorded it changes nothing.
  void importLegacy(const ZQFanPreferences& older);

  // The preferences that builds without the file kept in the application's user defaults, under the
  // keys of the file's preferences object. A key of the wrong type is skipped. None when the domain
  // holds none of those keys.
  static std::optional<ZQFanPreferences> legacyPreferences(const ZQUserDefaults& defaults);

 signals:
  void preferencesWillChange();
  void preferencesChanged();
  void errorWillChange();
  void errorChanged();

 private:
  void assign(const ZQFanPreferences& preferences);
  void setError(std::optional<std::string> error);
  void receive(const ZQFanDocument& document);
  void save(const ZQFanPreferences& old);

  ZQFanPreferences preferences_;
  std::optional<std::string> error_;
  ZQJSONRepository<ZQFanDocument> repository_;
  bool loading_ = false;
  std::unique_ptr<ZQFanTimer> timer_;
};
