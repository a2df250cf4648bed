#pragma once
// Occlusion changes of windows, from Qt's expose events.
//
// A window is on screen while Qt reports it exposed. The center watches every window of the
// application (an event filter on the application object, installed on first use) and announces each
// change of a window's exposed state once, naming the window. Observers filter for their own window.
//
// Main thread only; needs a QGuiApplication.

#include <QObject>
#include <QPointer>

class QWindow;

class NSWindowOcclusionCenter final : public QObject {
  Q_OBJECT

 public:
  static NSWindowOcclusionCenter& defaultCenter();

  // Announces a change for `window` (nullptr: a change that names no window).
  void post(QWindow* window);

 signals:
  void didChangeOcclusionState(QWindow* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  NSWindowOcclusionCenter();
};
