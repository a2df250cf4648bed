#pragma once
// Values that travel down the widget tree beside the palette and tell tool views where they are drawn.
//
// A value written on a widget holds for that widget and every widget below it (popups parented to a
// widget included) until a descendant writes it again. Reading resolves up the parent chain; with no
// writer a value has its default. Every write announces itself: `changedEvent()` is sent to the
// widget and to all its descendants. Re-parenting a widget announces the same to its subtree, because
// what it resolves may change with its new ancestors. Widgets that paint from a value re-read it on
// that event; `ZQToolEnvironmentWatcher` does this for views that react to a change.
//
// The tool values:
//   zqToolEmbedded (default false): the views sit inside a host's own chrome; tool surfaces draw no fill.
//   zqToolVisible  (default true):  the window or popover showing the views is on screen; views that
//                                   animate or sample stop while it is false.
//   reduceMotion   (default false): the user asked for less motion; roots pass the system setting down.
//                                   Animated views jump to their end state while it is true.
//
// Main thread only, like the widgets.

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QVariant>

#include <functional>

class QWidget;

namespace ZQToolEnvironment {

bool embedded(const QWidget* widget);
void setEmbedded(QWidget* subtree, bool embedded);

bool visible(const QWidget* widget);
void setVisible(QWidget* subtree, bool visible);

bool reduceMotion(const QWidget* widget);
void setReduceMotion(QWidget* subtree, bool reduceMotion);

// The generic form, for views that carry a value of their own. Keys are private to whoever defines them.
QVariant value(const QWidget* widget, const QByteArray& key, const QVariant& defaultValue = {});
void setValue(QWidget* subtree, const QByteArray& key, const QVariant& value);

// The event type announced on every write and re-parent (a plain QEvent).
QEvent::Type changedEvent();

}  // namespace ZQToolEnvironment

// Calls `changed` with the newly resolved value each time the value of `key` that `widget` resolves
// differs from the last one it saw (not for the value it resolves when it is created). It is a child of
// the widget and ends with it.
class ZQToolEnvironmentWatcher : public QObject {
 public:
  ZQToolEnvironmentWatcher(QWidget* widget, QByteArray key, QVariant defaultValue,
                           std::function<void(const QVariant&)> changed);

  static ZQToolEnvironmentWatcher* watchVisible(QWidget* widget, std::function<void(bool)> changed);
  static ZQToolEnvironmentWatcher* watchEmbedded(QWidget* widget, std::function<void(bool)> changed);
  static ZQToolEnvironmentWatcher* watchReduceMotion(QWidget* widget, std::function<void(bool)> changed);

  const QVariant& current() const { return current_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* widget_;
  QByteArray key_;
  QVariant default_;
  QVariant current_;
  std::function<void(const QVariant&)> changed_;
};
