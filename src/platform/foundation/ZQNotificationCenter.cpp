/*
 * Keeps a list of registered blocks behind one mutex and calls those whose name matches a post.
 * The center and the observer's token share each entry, and destroying or reassigning the token
 * takes the entry off the list. The center must outlive its tokens, which hold a plain pointer to
 * it.
 */
#include "ZQNotificationCenter.h"

#include <algorithm>

ZQNotificationCenter& ZQNotificationCenter::defaultCenter() {
  static ZQNotificationCenter center;
  return center;
}

ZQNotificationCenter::Observer ZQNotificationCenter::addObserver(std::string name, std::function<void()> block) {
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(name);
  entry->block = std::move(block);
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
  return Observer(this, entry);
}

void ZQNotificationCenter::post(std::string_view name) {
  // Blocks run from this copy with the mutex released; it is not recursive, so a block that adds
  // or removes observers would otherwise deadlock.
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_)
      if (entry->name == name) matching.push_back(entry);
  }
  for (const auto& entry : matching) {
    {
      std::lock_guard lock(mutex_);
      if (entry->removed) continue;  // removed by an earlier block of this post
    }
    entry->block();
  }
}

void ZQNotificationCenter::remove(const std::shared_ptr<Entry>& entry) {
  std::lock_guard lock(mutex_);
  // Erasing alone would not reach a post that already copied the entry.
  entry->removed = true;
  entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
}

ZQNotificationCenter::Observer& ZQNotificationCenter::Observer::operator=(Observer&& other) noexcept {
  if (this != &other) {
    remove();
    center_ = other.center_;
    entry_ = std::move(other.entry_);
    other.center_ = nullptr;
  }
  return *this;
}

ZQNotificationCenter::Observer::~Observer() { remove(); }

void ZQNotificationCenter::Observer::remove() {
  // A moved-from token may keep its center but has no entry, so both are checked.
  if (center_ && entry_) center_->remove(entry_);
  entry_.reset();
  center_ = nullptr;
}
