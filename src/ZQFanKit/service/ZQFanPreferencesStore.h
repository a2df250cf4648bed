#pragma once
// The one object through which the fan application's views read and change the user's preferences.
//
// It keeps the current preferences in memory, writes every real change to the preferences file at
// once, re-reads the file when it changes and applies the chosen language to ZQFanLocalization.
// Several stores, in one process or in many, may share the file: a write is a read-modify-write under
// the repository's exclusive lock that sets only the fields the change altered, so two stores that
// change different fields both keep their change, and each sees the other's when its re-read follows
// the other's write.
//
// The store learns of changes from the file system (`files`): the file, its folder coming or going,
// and the files the system language is read from, for which it applies the language again. The
// coordinated read stays the re-read itself. So a store whose file is sound wakes for nothing while
// nobody changes anything. Its timer re-reads every 2 seconds only while there is something to retry
// (a change not yet written, a failed read or write: a lock another process gives up tells nobody),
// and always when the file system cannot tell about the files.
//
// Failures (an unreadable, damaged, oversized or newer file, a failed write, a lock another process
// keeps) are never thrown: `error` says, as a catalog source text for the views to show in the
// interface language, whether the preferences could not be read or not be saved, and that what the
// store holds is kept and tried again; it stays until the next success. The failure itself, with the
// file's path, goes to the log once each time it starts or changes. The file is left as it was. A change that could not be written stays in `preferences` and is written
// again, merged as above, at the next change or re-read; until then re-reads adopt nothing from the
// file, so nothing the user chose is lost.
//
// Main thread only. File access is synchronous. The interface never waits on another process for
// long: an access waits at most ZQCoordinationWait for the file's lock, and once one has given up,
// the following ones only try it, until one gets it. A file over maxDocumentBytes is refused
// unread. Observers connect to the signals: the "will change" signal comes before `preferences` or
// `error` changes and the "changed" signal after, only when the value really changes (a re-read
// that finds what the store holds emits nothing); a change the user makes is announced once, after
// it was written or failed to be.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ZQFanFileWatch.h"
#include "ZQFanPreferences.h"
#include "ZQFanTimer.h"
#include "ZQJSONRepository.h"

class ZQUserDefaults;

class ZQFanPreferencesStore final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds refreshInterval{2000};
  // The largest real document, every display of a machine with 128 sensors and 8 fans selected, is
  // under 4 KB; sixteen times that leaves room for any later field and keeps a hostile file cheap.
  static constexpr std::uintmax_t maxDocumentBytes = 64 * 1024;

  // Reads the file at `url` (default: <Application Support>/Quillmere/Ventora/preferences.json) once
  // and then whenever `files` reports it changed, and on `timer` (a repeating 2 s timer) while a
  // re-read is due as above. Creates no file.
  explicit ZQFanPreferencesStore(std::optional<std::filesystem::path> url = std::nullopt,
                                 std::unique_ptr<ZQFanTimer> timer = ZQMakeFanTimer(),
                                 std::unique_ptr<ZQFanFileWatch> files = ZQMakeFanFileWatch(), QObject* parent = nullptr);

  const ZQFanPreferences& preferences() const { return preferences_; }
  // Adopts `preferences` and, when it differs from the current value, writes the fields that differ
  // (with those of an earlier change not yet written).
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

  // Re-reads the file now; writes a change not yet written instead.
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
  // Writes what `wanted` changes from `saved`, the file's preferences as this store last knew them.
  // By value: either may be the store's own member, which a failure reassigns.
  void save(ZQFanPreferences saved, ZQFanPreferences wanted);
  enum class Access { read, save };
  void fail(const std::exception& failure, Access access);
  std::chrono::milliseconds lockWait() const;
  // Runs the timer exactly while a re-read is due without a change of the file.
  void pace();

  ZQFanPreferences preferences_;
  std::optional<std::string> error_;
  std::optional<std::string> loggedFailure_;  // the failure last logged, until a success
  ZQJSONRepository<ZQFanDocument> repository_;
  bool loading_ = false;
  // Set while `preferences` holds a change not yet written: the file's preferences it started from.
  std::optional<ZQFanPreferences> unsaved_;
  bool lockedByAnother_ = false;  // the last access gave up on a lock another process kept
  std::unique_ptr<ZQFanTimer> timer_;
  bool timed_ = false;  // the timer runs
  std::unique_ptr<ZQFanFileWatch> files_;
};
