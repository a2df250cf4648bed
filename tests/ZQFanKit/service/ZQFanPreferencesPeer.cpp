// One process of the two-process preferences test. It opens the preferences store at its default
// location on the Qt event loop with the real timer and file watch, meets its partner (both create a
// marker in the folder given and wait for the other's), makes its one change and then counts the
// store's timed re-reads until the partner's change shows. Prints {"rereads": N, "preferences": ...}
// and exits 0; exits 1 when the partner's change has not shown after 10 timed re-reads or 20 seconds.
//
// Usage: ZQFanPreferencesPeer <meeting folder> fahrenheit|language

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ZQFanPreferencesStore.h"

namespace {
// The real timer, counting how often it fired.
class CountingTimer final : public ZQFanTimer {
 public:
  explicit CountingTimer(int& count) : inner_(ZQMakeFanTimer()), count_(count) {}
  void start(std::chrono::milliseconds interval, bool repeating, std::function<void()> fire) override {
    inner_->start(interval, repeating, [this, fire = std::move(fire)] {
      ++count_;
      fire();
    });
  }
  void stop() override { inner_->stop(); }

 private:
  std::unique_ptr<ZQFanTimer> inner_;
  int& count_;
};
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 3) return 2;
  const std::filesystem::path meeting = argv[1];
  const std::string mine = argv[2];
  const std::string theirs = mine == "fahrenheit" ? "language" : "fahrenheit";

  int rereads = 0;
  ZQFanPreferencesStore store(std::nullopt, std::make_unique<CountingTimer>(rereads));
  int rereadsAtChange = 0;
  QElapsedTimer sinceChange;
  bool changed = false;
  auto partnerShows = [&] {
    return theirs == "fahrenheit" ? store.preferences().fahrenheit
                                  : store.preferences().language == ZQFanLanguage::german;
  };
  auto finish = [&](int status) {
    std::printf("{\"rereads\":%d,\"preferences\":%s}\n", rereads - rereadsAtChange,
                ZQJSON::dump(store.preferences().toJSON()).c_str());
    application.exit(status);
  };

  std::ofstream(meeting / mine).put('\n');
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!changed) {
      if (!std::filesystem::exists(meeting / theirs)) return;
      changed = true;
      rereadsAtChange = rereads;
      sinceChange.start();
      store.editPreferences([&](ZQFanPreferences& p) {
        if (mine == "fahrenheit")
          p.fahrenheit = true;
        else
          p.language = ZQFanLanguage::german;
      });
    }
    if (store.error()) {
      std::fprintf(stderr, "store error: %s\n", store.error()->c_str());
      finish(1);
    } else if (partnerShows()) {
      finish(0);
    } else if (rereads - rereadsAtChange > 10 || sinceChange.hasExpired(20'000)) {
      finish(1);
    }
  });
  poll.start(5);
  return application.exec();
}
