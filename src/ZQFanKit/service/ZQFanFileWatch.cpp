/*
 * Watches groups of files through one shared ZQFileWatch, opened on the first `watch` call, and
 * tells each group's function when one of its files may have changed. A socket notifier on the
 * watch's descriptor brings reports to `deliver` through the event loop. There a file id leads to
 * its group, and each group is called once however many of its files are reported.
 */
#include "ZQFanFileWatch.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <map>
#include <optional>
#include <system_error>

#include "ZQFileWatch.h"

namespace {
class SystemFanFileWatch final : public ZQFanFileWatch {
 public:
  bool watch(const std::vector<std::filesystem::path>& files, std::function<void()> changed) override {
    if (!start()) {
      // Never cleared: a later group may start the watch, but this one was not recorded, so
      // `watching` stays false.
      lost_ = true;
      return false;
    }
    const int group = int(groups_.size());
    groups_.push_back(std::move(changed));
    for (const auto& file : files) groupOf_[watch_->add(file)] = group;
    return watching();
  }

  bool watching() const override {
    if (lost_) return false;
    for (const auto& [id, group] : groupOf_)
      if (!watch_->watching(id)) return false;
    return true;
  }

 private:
  bool start() {
    if (watch_) return true;
    // Reports arrive through this thread's event loop: without one nothing would ever arrive.
    if (!QAbstractEventDispatcher::instance()) return false;
    try {
      watch_.emplace();
    } catch (const std::system_error&) {
      return false;
    }
    notifier_.emplace(watch_->descriptor(), QSocketNotifier::Read);
    QObject::connect(&*notifier_, &QSocketNotifier::activated, [this] { deliver(); });
    return true;
  }

  void deliver() {
    std::vector<bool> due(groups_.size());
    for (const int id : watch_->take()) due[std::size_t(groupOf_.at(id))] = true;
    // Copies: a group's function may watch more, which grows the list.
    const auto groups = groups_;
    for (std::size_t group = 0; group < due.size(); ++group)
      if (due[group] && groups[group]) groups[group]();
  }

  // Destroyed in reverse order: the notifier goes before the watch whose descriptor it listens on.
  std::optional<ZQFileWatch> watch_;
  std::optional<QSocketNotifier> notifier_;
  std::vector<std::function<void()>> groups_;
  std::map<int, int> groupOf_;  // file id -> group
  bool lost_ = false;           // no change notification on this thread
};
}  // namespace

std::unique_ptr<ZQFanFileWatch> ZQMakeFanFileWatch() { return std::make_unique<SystemFanFileWatch>(); }
