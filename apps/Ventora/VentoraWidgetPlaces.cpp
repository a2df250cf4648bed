#include "VentoraWidgetPlaces.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include "ZQJSONCoding.h"

namespace {

class Recorder final : public QObject {
 public:
  Recorder(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {
    pending_.setSingleShot(true);
    pending_.setInterval(50);
    connect(&pending_, &QTimer::timeout, this, [this] { write(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize || type == QEvent::LayoutRequest) &&
        watched->isWidgetType())
      pending_.start();
    return false;
  }

 private:
  void write() {
    QFile file(path_);
    if (!file.open(QIODevice::Append | QIODevice::WriteOnly)) return;
    file.write(QByteArray::fromStdString(ZQJSON::dump(ZQJson{{"batch", ++batches_}}) + "\n"));
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      const auto named = window->findChildren<QWidget*>();
      for (QWidget* widget : named) {
        if (widget->objectName().isEmpty() || !widget->isVisible()) continue;
        const QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
        const ZQJson line{{"name", widget->objectName().toStdString()}, {"x", topLeft.x()}, {"y", topLeft.y()},
                          {"width", widget->width()}, {"height", widget->height()}};
        file.write(QByteArray::fromStdString(ZQJSON::dump(line) + "\n"));
      }
    }
  }

  QString path_;
  QTimer pending_;
  long long batches_ = 0;
};

}  // namespace

void ventoraRecordWidgetPlaces(QObject* application) {
  const QString path = qEnvironmentVariable("ZQ_WIDGET_PLACES");
  if (path.isEmpty()) return;
  application->installEventFilter(new Recorder(path, application));
}
