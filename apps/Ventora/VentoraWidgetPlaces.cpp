/*
 * Watches events across the application and appends snapshots of its visible named widgets to a
 * file. The recorder's eventFilter() only restarts a timer; write() does the work once the events
 * pause, walking the visible top-level windows and calling texts() for each widget it records. No
 * filter is installed when the environment variable is empty.
 */
#include "VentoraWidgetPlaces.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "ZQJSONCoding.h"
#include "ZQToolText.h"

namespace {

class Recorder final : public QObject {
 public:
  Recorder(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {
    pending_.setSingleShot(true);
    // Each matching event restarts the wait: events at 0, 30 and 60 ms give one batch at about 110
    // ms instead of three.
    pending_.setInterval(50);
    connect(&pending_, &QTimer::timeout, this, [this] { write(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize || type == QEvent::LayoutRequest) &&
        watched->isWidgetType())
      pending_.start();
    // False lets every event go on to its receiver.
    return false;
  }

 private:
  void write() {
    QFile file(path_);
    if (!file.open(QIODevice::Append | QIODevice::WriteOnly)) return;
    // Counted only once the file is open, so a failed open leaves no gap in the batch numbers.
    const long long batch = ++batches_;
    file.write(QByteArray::fromStdString(ZQJSON::dump(ZQJson{{"batch", batch}}) + "\n"));
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      auto named = window->findChildren<QWidget*>();
      named.prepend(window);  // a named window (the tool tip's) is recorded too
      for (QWidget* widget : named) {
        if (widget->objectName().isEmpty() || !widget->isVisible()) continue;
        const QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
        const ZQJson line{{"name", widget->objectName().toStdString()}, {"x", topLeft.x()}, {"y", topLeft.y()},
                          {"width", widget->width()}, {"height", widget->height()}, {"text", texts(widget)}};
        file.write(QByteArray::fromStdString(ZQJSON::dump(line) + "\n"));
      }
    }
    file.write(QByteArray::fromStdString(ZQJSON::dump(ZQJson{{"end", batch}}) + "\n"));
  }

  // Searches all descendants, so a label inside two nested named widgets appears in the text of
  // both.
  static std::string texts(QWidget* widget) {
    std::string joined;
    auto widgets = widget->findChildren<QWidget*>();
    widgets.prepend(widget);
    for (QWidget* child : widgets) {
      if (child != widget && !child->isVisibleTo(widget)) continue;
      // A text has no meta-object of its own: only a dynamic cast tells it from other widgets.
      if (const auto* text = dynamic_cast<const ZQToolText*>(child))
        joined += (joined.empty() ? "" : "\n") + text->text().toStdString();
      else if (const auto* label = qobject_cast<const QLabel*>(child))
        joined += (joined.empty() ? "" : "\n") + label->text().toStdString();
    }
    return joined;
  }

  QString path_;
  QTimer pending_;
  long long batches_ = 0;
};

}  // namespace

void ventoraRecordWidgetPlaces(QObject* application) {
  const QString path = qEnvironmentVariable("ZQ_WIDGET_PLACES");
  if (path.isEmpty()) return;
  // A filter on the application object sees events for the objects of its thread; as parent, the
  // application also owns the recorder.
  application->installEventFilter(new Recorder(path, application));
}
