/*
 * Stores inheritable values as dynamic properties on widgets and resolves a read by walking from a
 * widget through its parents to the nearest one that holds the value. A write sets the property
 * first and then sends the change event down the subtree, so a handler that reads back sees the
 * new value. Watchers cache what their widget last resolved, resolve it again on that event or on
 * a re-parent, and call back when the result differs. An application-wide filter, installed with
 * the first watcher, sends the same event through the subtree of a moved widget.
 */
#include "ZQToolEnvironment.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

namespace {

const QByteArray embeddedKey = "ZQEmbeddedToolKey";
const QByteArray visibleKey = "ZQToolVisibleKey";
const QByteArray reduceMotionKey = "ZQToolReduceMotionKey";

// Values are stored as dynamic properties under a prefix, so they never collide with Qt's own.
QByteArray propertyName(const QByteArray& key) { return "zqEnvironment." + key; }

// The widget hears the event before its descendants are listed, so children that its handler
// creates are included and children that it deletes are not.
void announce(QWidget* subtree) {
  QEvent event(ZQToolEnvironment::changedEvent());
  QCoreApplication::sendEvent(subtree, &event);
  // Copy first: a handler may create or delete children while we walk.
  const QList<QPointer<QWidget>> descendants = [&] {
    QList<QPointer<QWidget>> list;
    for (QWidget* child : subtree->findChildren<QWidget*>()) list << child;
    return list;
  }();
  for (const QPointer<QWidget>& child : descendants) {
    // A QPointer turns null when its widget is destroyed, which skips a child deleted by an
    // earlier handler in this walk.
    if (!child) continue;
    QEvent childEvent(ZQToolEnvironment::changedEvent());
    QCoreApplication::sendEvent(child, &childEvent);
  }
}

// Installed on the application once a value is read by a watcher: turns every widget re-parent into an
// announcement for its subtree.
class ReparentAnnouncer : public QObject {
 public:
  using QObject::QObject;
  static void installOnce() {
    // The filter is a child of the application and dies with it; the QPointer then reads null, so
    // a later application gets a filter of its own. Without an application nothing is installed
    // and the next watcher tries again.
    static QPointer<ReparentAnnouncer> installed;
    if (installed || !QCoreApplication::instance()) return;
    installed = new ReparentAnnouncer(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(installed);
  }

 protected:
  // ParentChange arrives after the new parent is set, so receivers resolve against the new
  // ancestors. Returning false lets the event travel on to the widget.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ParentChange && watched->isWidgetType()) announce(static_cast<QWidget*>(watched));
    return false;
  }
};

}  // namespace

namespace ZQToolEnvironment {

QEvent::Type changedEvent() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QVariant value(const QWidget* widget, const QByteArray& key, const QVariant& defaultValue) {
  const QByteArray name = propertyName(key);
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant found = w->property(name.constData());
    // An invalid variant means "not written here". A stored false is valid and ends the walk, so a
    // descendant can override an ancestor's true.
    if (found.isValid()) return found;
  }
  return defaultValue;
}

void setValue(QWidget* subtree, const QByteArray& key, const QVariant& value) {
  // Writing an invalid QVariant removes the dynamic property, after which the widget inherits
  // again.
  subtree->setProperty(propertyName(key).constData(), value);
  announce(subtree);
}

bool embedded(const QWidget* widget) { return value(widget, embeddedKey, false).toBool(); }
void setEmbedded(QWidget* subtree, bool embedded) { setValue(subtree, embeddedKey, embedded); }

bool visible(const QWidget* widget) { return value(widget, visibleKey, true).toBool(); }
void setVisible(QWidget* subtree, bool visible) { setValue(subtree, visibleKey, visible); }

bool reduceMotion(const QWidget* widget) { return value(widget, reduceMotionKey, false).toBool(); }
void setReduceMotion(QWidget* subtree, bool reduceMotion) { setValue(subtree, reduceMotionKey, reduceMotion); }

}  // namespace ZQToolEnvironment

ZQToolEnvironmentWatcher::ZQToolEnvironmentWatcher(QWidget* widget, QByteArray key, QVariant defaultValue,
                                                   std::function<void(const QVariant&)> changed)
    : QObject(widget), widget_(widget), key_(std::move(key)), default_(std::move(defaultValue)),
      changed_(std::move(changed)) {
  current_ = ZQToolEnvironment::value(widget_, key_, default_);
  ReparentAnnouncer::installOnce();
  widget_->installEventFilter(this);
}

ZQToolEnvironmentWatcher* ZQToolEnvironmentWatcher::watchVisible(QWidget* widget, std::function<void(bool)> changed) {
  return new ZQToolEnvironmentWatcher(widget, visibleKey, true,
                                      [changed = std::move(changed)](const QVariant& v) { changed(v.toBool()); });
}

ZQToolEnvironmentWatcher* ZQToolEnvironmentWatcher::watchEmbedded(QWidget* widget, std::function<void(bool)> changed) {
  return new ZQToolEnvironmentWatcher(widget, embeddedKey, false,
                                      [changed = std::move(changed)](const QVariant& v) { changed(v.toBool()); });
}

ZQToolEnvironmentWatcher* ZQToolEnvironmentWatcher::watchReduceMotion(QWidget* widget,
                                                                     std::function<void(bool)> changed) {
  return new ZQToolEnvironmentWatcher(widget, reduceMotionKey, false,
                                      [changed = std::move(changed)](const QVariant& v) { changed(v.toBool()); });
}

bool ZQToolEnvironmentWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_ && (event->type() == ZQToolEnvironment::changedEvent() || event->type() == QEvent::ParentChange)) {
    QVariant now = ZQToolEnvironment::value(widget_, key_, default_);
    if (now != current_) {
      // Stored before the callback runs, so current() is already new inside it. A watcher on a
      // moved widget sees both the announcement and ParentChange; the second finds no difference
      // and stays silent.
      current_ = std::move(now);
      if (changed_) changed_(current_);
    }
  }
  return false;
}
