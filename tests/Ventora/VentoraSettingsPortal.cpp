// A desktop settings portal for a session bus of a test's own: it owns org.freedesktop.portal.Desktop
// and answers Read for the desktop's "enable-animations" from a file the test writes ("true" or
// "false") and, when a second file is named, for its "color-scheme" from that one ("dark" or "light";
// no preference otherwise), announcing each change of either file with SettingChanged. Prints "ready"
// once it owns the name.
//
//   zq-test-settings-portal BUS-ADDRESS ANIMATIONS-FILE [COLOR-SCHEME-FILE]

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

QByteArray contents(const QString& path) {
  QFile file(path);
  return path.isEmpty() || !file.open(QIODevice::ReadOnly) ? QByteArray() : file.readAll().trimmed();
}

class SettingsPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  SettingsPortal(QString animationsFile, QString colorSchemeFile)
      : animationsFile_(std::move(animationsFile)), colorSchemeFile_(std::move(colorSchemeFile)) {
    animations_ = readAnimations();
    colorScheme_ = readColorScheme();
    poll_.setInterval(50);
    connect(&poll_, &QTimer::timeout, this, [this] {
      if (const bool now = readAnimations(); now != animations_) {
        animations_ = now;
        emit SettingChanged(interfaceGroup, animationsKey, QDBusVariant(animations_));
      }
      if (const uint now = readColorScheme(); now != colorScheme_) {
        colorScheme_ = now;
        emit SettingChanged(appearanceGroup, colorSchemeKey, QDBusVariant(colorScheme_));
      }
    });
    poll_.start();
  }

 public slots:
  // Answers as the portal's first version does: the value inside one more variant.
  QDBusVariant Read(const QString& group, const QString& key) {
    QVariant value;
    if (group == interfaceGroup && key == animationsKey) value = animations_;
    else if (group == appearanceGroup && key == colorSchemeKey && !colorSchemeFile_.isEmpty()) value = colorScheme_;
    return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
  }

 signals:
  void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  bool readAnimations() const { return !contents(animationsFile_).startsWith("false"); }
  // The portal's values: 1 prefers dark, 2 prefers light, 0 no preference.
  uint readColorScheme() const {
    const QByteArray scheme = contents(colorSchemeFile_);
    return scheme == "dark" ? 1 : scheme == "light" ? 2 : 0;
  }

  QString animationsFile_;
  QString colorSchemeFile_;
  QTimer poll_;
  bool animations_ = true;
  uint colorScheme_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: zq-test-settings-portal BUS-ADDRESS ANIMATIONS-FILE [COLOR-SCHEME-FILE]\n");
    return 2;
  }
  auto bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("portal"));
  SettingsPortal portal(QString::fromLocal8Bit(argv[2]), argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString());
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
