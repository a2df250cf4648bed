#pragma once
// The interface language as Qt views see it. The localization layer posts "ZQFanLanguageDidChange" on
// the default notification centre, on whichever thread changed the language; `ZQFanLanguageEvents`
// turns that into the Qt signal `languageChanged`, always delivered on the main thread (queued when
// the notice comes from another thread). Views re-read their texts on it.
//
// `locale()` and `direction()` give the effective language's locale and layout direction
// (right-to-left for Arabic and Hebrew); `apply(root)` sets both on a panel root, whose children
// inherit them (popups and windows do not: see ZQToolAnchoredPanel).
//
// The shared instance lives as long as the application; it needs a QCoreApplication.

#include <QLocale>
#include <QObject>

#include "ZQFanLanguage.h"
#include "ZQNotificationCenter.h"

class QWidget;

class ZQFanLanguageEvents final : public QObject {
  Q_OBJECT
 public:
  // Observes `center` (the default centre when null) for as long as it lives.
  explicit ZQFanLanguageEvents(ZQNotificationCenter* center = nullptr, QObject* parent = nullptr);

  // The process-wide instance on the default centre, a child of the application.
  static ZQFanLanguageEvents* shared();

  static QLocale locale(ZQFanLanguage language);
  static Qt::LayoutDirection direction(ZQFanLanguage language);
  // The same for the effective interface language.
  static QLocale locale();
  static Qt::LayoutDirection direction();
  static void apply(QWidget* root);

 signals:
  void languageChanged();

 private:
  ZQNotificationCenter::Observer observer_;
};
