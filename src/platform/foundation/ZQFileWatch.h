#pragma once
// The file system's change notification for files named by path (inotify), so that a reader reads a
// file again when it may have changed instead of on a timer.
//
// A file is watched through the folder that holds it, not through its own inode: a coordinated write
// replaces the file (a new file renamed onto its name), and that must count as much as a write in
// place, a creation or a deletion. While that folder does not exist, the nearest existing folder above
// it is watched and the watch moves down as the folders on the path appear; when the folder itself is
// deleted or renamed away, the watch moves up again. A change of the file is: its creation, a write
// that ends with its closing, a rename onto or away from its name, its deletion, a change of its
// attributes, and the appearance or disappearance of its folder. A folder further up that is renamed
// while the file's folder exists is not followed (the watch stays on the folder it had).
//
// `take()`, called once the descriptor is readable, returns the ids of the files that may have changed
// since the last call, each once. A report may be spurious (a file whose folder appeared, say); none is
// missed, and when the kernel's queue overflowed every file is reported.
//
// One thread at a time. The descriptor is non-blocking and close-on-exec. The constructor throws
// std::system_error when the system gives no change notification (its limit of instances reached).
// A file whose folders cannot be watched (its limit of watches, a folder it may not read) is not
// watched: `watching` says so, and its owner must look on its own.

#include <filesystem>
#include <map>
#include <vector>

#include "ZQFileDescriptor.h"

class ZQFileWatch {
 public:
  ZQFileWatch();
  ~ZQFileWatch();
  ZQFileWatch(const ZQFileWatch&) = delete;
  ZQFileWatch& operator=(const ZQFileWatch&) = delete;

  // Starts watching `file` (a relative path is taken from the current folder); its id.
  int add(const std::filesystem::path& file);
  // Whether the file of `id` is watched now.
  bool watching(int id) const;

  int descriptor() const { return fd_.get(); }
  // Reads what the system reported so far, without waiting: the ids of the files that may have changed.
  std::vector<int> take();

 private:
  struct File {
    std::filesystem::path path;  // absolute, lexically normal
    int watch = -1;              // of its folder, or of the nearest existing folder above it; -1: none
    std::filesystem::path watched;
  };

  // Watches the deepest existing folder on the file's path; true when the file's own folder.
  void place(int id);
  void release(int id);
  void arm(int watch);
  static std::filesystem::path deepestFolder(const std::filesystem::path& folder);

  ZQFileDescriptor fd_;
  std::map<int, File> files_;
  std::map<int, std::vector<int>> watchers_;  // watch -> ids of the files it serves
  int nextId_ = 0;
};
