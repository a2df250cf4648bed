// A desktop settings portal for a session bus of a test's own: it owns org.freedesktop.portal.Desktop
// and answers Read for the desktop's "enable-animations" from a file the test writes ("true" or
// "false"), announcing each change of the file with SettingChanged. Prints "ready" once it owns the
// name.
//
//   zq-test-settings-portal BUS-ADDRESS VALUE-FILE

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

class SettingsPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  explicit SettingsPortal(QString file) : file_(std::move(file)) {
    animations_ = readFile();
    poll_.setInterval(50);
    connect(&poll_, &QTimer::timeout, this, [this] {
      const bool now = readFile();
      if (now == animations_) return;
      animations_ = now;
      emit SettingChanged(interfaceGroup, animationsKey, QDBusVariant(animations_));
    });
    poll_.start();
  }

 public slots:
  // Answers as the portal's first version does: the value inside one more variant.
  QDBusVariant Read(const QString& group, const QString& key) {
    const QVariant value = group == interfaceGroup && key == animationsKey ? QVariant(animations_) : QVariant();
    return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
  }

 signals:
  void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  bool readFile() const {
    QFile file(file_);
    return !file.open(QIODevice::ReadOnly) || !file.readAll().trimmed().startsWith("false");
  }

  QString file_;
  QTimer poll_;
  bool animations_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: zq-test-settings-portal BUS-ADDRESS VALUE-FILE\n");
    return 2;
  }
  auto bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("portal"));
  SettingsPortal portal(QString::fromLocal8Bit(argv[2]));
  if (!bus.isConnected() ||
      !bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "zq-test-settings-portal: could not serve on %s\n", argv[1]);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "VentoraSettingsPortal.moc"
