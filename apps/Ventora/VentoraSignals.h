#pragma once
// Turns the signals that end the application (SIGTERM, SIGINT, SIGHUP) into a call on the main
// thread, so that quitting by signal runs the same orderly shutdown as quitting from the interface.
// The handler only writes a byte to a socket pair; the main loop reads it. One instance per process.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class VentoraSignals final : public QObject {
 public:
  // `received` runs on the main thread with the signal's number, once per delivered signal.
  explicit VentoraSignals(std::function<void(int)> received, QObject* parent = nullptr);
  ~VentoraSignals() override;

 private:
  void drain();

  std::function<void(int)> received_;
  QSocketNotifier* notifier_ = nullptr;
};
