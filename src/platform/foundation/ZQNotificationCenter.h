#pragma once
// A process-wide notification center: observers register a block for a name; `post` calls every
// block registered for that name synchronously on the posting thread, in registration order.
// Observers are removed when their token is destroyed. Thread-safe; a block may add or remove
// observers (including its own) while it runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class ZQNotificationCenter {
  struct Entry;

 public:
  // Keeps an observer registered for as long as it lives. Move-only.
  class Observer {
   public:
    Observer() = default;
    Observer(Observer&&) noexcept = default;
    Observer& operator=(Observer&& other) noexcept;
    ~Observer();
    void remove();
    explicit operator bool() const { return entry_ != nullptr; }

   private:
    friend class ZQNotificationCenter;
    Observer(ZQNotificationCenter* center, std::shared_ptr<Entry> entry) : center_(center), entry_(std::move(entry)) {}
    ZQNotificationCenter* center_ = nullptr;
    std::shared_ptr<Entry> entry_;
  };

  static ZQNotificationCenter& defaultCenter();

  [[nodiscard]] Observer addObserver(std::string name, std::function<void()> block);
  void post(std::string_view name);

 private:
  struct Entry {
    std::string name;
    std::function<void()> block;
    bool removed = false;  // guarded by the center's mutex
  };
  void remove(const std::shared_ptr<Entry>& entry);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
};
