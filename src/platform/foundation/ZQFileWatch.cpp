#include "ZQFileWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The file's own folder: whatever changes one of its entries, and the folder itself going.
constexpr std::uint32_t folderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A folder above a missing one: an entry that appears (perhaps the next folder on the path), and the
// folder itself going.
constexpr std::uint32_t ancestorEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

ZQFileWatch::ZQFileWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (!fd_) throw std::system_error(errno, std::generic_category(), "no file change notification");
}

ZQFileWatch::~ZQFileWatch() = default;  // closing the descriptor ends every watch

fs::path ZQFileWatch::deepestFolder(const fs::path& folder) {
  fs::path candidate = folder;
  for (;;) {
    std::error_code error;
    if (fs::is_directory(candidate, error) || !candidate.has_relative_path()) return candidate;
    candidate = candidate.parent_path();
  }
}

int ZQFileWatch::add(const fs::path& file) {
  const int id = nextId_++;
  files_[id].path = fs::absolute(file).lexically_normal();
  place(id);
  return id;
}

bool ZQFileWatch::watching(int id) const {
  const auto found = files_.find(id);
  return found != files_.end() && found->second.watch >= 0;
}

void ZQFileWatch::release(int id) {
  File& file = files_.at(id);
  if (file.watch < 0) return;
  auto served = watchers_.find(file.watch);
  if (served != watchers_.end()) {
    std::erase(served->second, id);
    if (served->second.empty()) {
      ::inotify_rm_watch(fd_.get(), file.watch);
      watchers_.erase(served);
    }
  }
  file.watch = -1;
  file.watched.clear();
}

void ZQFileWatch::place(int id) {
  File& file = files_.at(id);
  const fs::path folder = file.path.parent_path();
  for (;;) {
    release(id);
    const fs::path target = deepestFolder(folder);
    // Masks add up: a folder may serve one file as its own and another as a folder above.
    const int watch = ::inotify_add_watch(fd_.get(), target.c_str(),
                                          (target == folder ? folderEvents : ancestorEvents) | IN_ONLYDIR | IN_MASK_ADD);
    if (watch < 0) return;
    file.watch = watch;
    file.watched = target;
    watchers_[watch].push_back(id);
    // A folder that appeared before the watch took would never be reported: look once more.
    if (target == folder || deepestFolder(folder) == target) return;
  }
}

std::vector<int> ZQFileWatch::take() {
  std::set<int> changed, moved;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t length = ::read(fd_.get(), buffer, sizeof buffer);
    if (length <= 0) break;  // nothing more for now
    for (const char* at = buffer; at < buffer + length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        for (const auto& [id, file] : files_) changed.insert(id), moved.insert(id);
        continue;
      }
      const auto served = watchers_.find(event->wd);
      if (served == watchers_.end()) continue;  // a watch given up meanwhile
      const std::string name = event->len > 0 ? std::string(event->name) : std::string();
      for (const int id : served->second) {
        const File& file = files_.at(id);
        const fs::path folder = file.path.parent_path();
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          changed.insert(id);
          moved.insert(id);
        } else if (file.watched == folder) {
          if (!name.empty() && name == file.path.filename().native()) changed.insert(id);
        } else if (!name.empty() && name == *folder.lexically_relative(file.watched).begin()) {
          changed.insert(id);
          moved.insert(id);
        }
      }
    }
  }
  for (const int id : moved) place(id);
  return {changed.begin(), changed.end()};
}
