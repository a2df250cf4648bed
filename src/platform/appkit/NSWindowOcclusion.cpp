#include "NSWindowOcclusion.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace {
constexpr const char* exposedProperty = "_zq_exposed";
}

NSWindowOcclusionCenter& NSWindowOcclusionCenter::defaultCenter() {
  // Owned by the application object, so it ends with it.
  static QPointer<NSWindowOcclusionCenter> center;
  if (!center) center = new NSWindowOcclusionCenter;
  return *center;
}

NSWindowOcclusionCenter::NSWindowOcclusionCenter() : QObject(QCoreApplication::instance()) {
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

void NSWindowOcclusionCenter::post(QWindow* window) { emit didChangeOcclusionState(window); }

bool NSWindowOcclusionCenter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Expose || !watched->isWindowType()) return false;
  auto* window = static_cast<QWindow*>(watched);
  // Expose events also ask for repaints; only a change of the exposed state is an occlusion change.
  const QVariant last = window->property(exposedProperty);
  const bool exposed = window->isExposed();
  if (!last.isValid() || last.toBool() != exposed) {
    window->setProperty(exposedProperty, exposed);
    post(window);
  }
  return false;
}
