/*
 * Turns the localization layer's language notice into a Qt signal on the application's thread, and
 * maps a language to the locale and layout direction that widgets take. The notice block holds a
 * weak pointer, so a late notice finds null instead of a deleted object. The forms without a
 * language ask for the effective one at each call, so no language is cached here.
 */
#include "ZQFanLanguageEvents.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include "ZQFanLocalization.h"

ZQFanLanguageEvents::ZQFanLanguageEvents(ZQNotificationCenter* center, QObject* parent) : QObject(parent) {
  ZQNotificationCenter& source = center ? *center : ZQNotificationCenter::defaultCenter();
  QPointer<ZQFanLanguageEvents> self(this);
  observer_ = source.addObserver(std::string(ZQFanLocalization::languageDidChangeNotification), [self] {
    // The block may run on any thread and after this object is gone: it only ever dereferences the
    // weak pointer on the main thread, and posts through the application, which outlives the views.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (QThread::currentThread() == app->thread()) {
      if (self) emit self->languageChanged();
      return;
    }
    // `self` is tested again when the queued call runs, because the object may be deleted between
    // posting and delivery.
    QMetaObject::invokeMethod(app, [self] {
      if (self) emit self->languageChanged();
    }, Qt::QueuedConnection);
  });
}

ZQFanLanguageEvents* ZQFanLanguageEvents::shared() {
  static QPointer<ZQFanLanguageEvents> instance;
  // The application deletes this instance as its child, which nulls the pointer; a later call then
  // builds a new one instead of returning a dangling address.
  if (!instance) instance = new ZQFanLanguageEvents(nullptr, QCoreApplication::instance());
  return instance;
}

QLocale ZQFanLanguageEvents::locale(ZQFanLanguage language) {
  const auto identifier = language.localeIdentifier();
  // A language without an identifier takes the system's locale.
  return identifier ? QLocale(QString::fromUtf8(identifier->data(), qsizetype(identifier->size()))) : QLocale::system();
}

Qt::LayoutDirection ZQFanLanguageEvents::direction(ZQFanLanguage language) {
  return language.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

QLocale ZQFanLanguageEvents::locale() { return locale(ZQFanLocalization::effectiveLanguage()); }
Qt::LayoutDirection ZQFanLanguageEvents::direction() { return direction(ZQFanLocalization::effectiveLanguage()); }

void ZQFanLanguageEvents::apply(QWidget* root) {
  // Read once, so that the locale and the direction come from the same language even if it changes
  // between the two calls.
  const ZQFanLanguage language = ZQFanLocalization::effectiveLanguage();
  root->setLocale(locale(language));
  root->setLayoutDirection(direction(language));
}
