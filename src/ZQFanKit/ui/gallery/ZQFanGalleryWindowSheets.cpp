// Sheets of the fan window: its dashboard and its settings panel inside the tool window's chrome.
// Left-to-right variants are in Chinese (the source language), right-to-left ones in Arabic.

#include <QTemporaryDir>

#include <memory>

#include "ZQFanGallery.h"
#include "ZQFanGalleryService.h"
#include "ZQFanLocalization.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanWindowViews.h"
#include "ZQToolEnvironment.h"
#include "ZQToolStandaloneRoot.h"

namespace {

struct WindowSources : QObject {
  WindowSources(QWidget* owner, ZQFanLanguage language)
      : QObject(owner), service(zqGalleryService(zqGallerySnapshot(), ZQFanHelperStatus::notRegistered)),
        store(std::make_unique<ZQFanPreferencesStore>((folder.path() + "/preferences.json").toStdString())) {
    store->editPreferences([&](ZQFanPreferences& p) { p.language = language; });
  }
  QTemporaryDir folder;
  std::shared_ptr<ZQFanService> service;
  std::unique_ptr<ZQFanPreferencesStore> store;
};

QWidget* window(const ZQFanGalleryVariant& v, bool settings) {
  const ZQFanLanguage language = v.direction == Qt::RightToLeft ? ZQFanLanguage::arabic : ZQFanLanguage::simplifiedChinese;
  ZQFanLocalization::setLanguage(language);
  auto* holder = new QWidget;
  auto* sources = new WindowSources(holder, language);
  auto* root = new ZQToolStandaloneRoot("Ventora", "fanblades", new ZQFansView(*sources->store, *sources->service),
                                        new ZQFanSettingsOptions(*sources->store, *sources->service));
  sources->setParent(root);
  holder->deleteLater();
  root->setLayoutDirection(v.direction);
  // A still picture: the views register as hidden, so the sheet's service never starts polling (a
  // poll still waiting when the gallery quits would outlive it).
  ZQToolEnvironment::setVisible(root, false);
  root->resize(900, 1300);
  root->setFixedSize(900, 1300);
  if (settings) root->switchButton()->click();
  return root;
}

const ZQFanGallerySheet dashboard("window-dashboard", [](const ZQFanGalleryVariant& v) { return window(v, false); });
const ZQFanGallerySheet settings("window-settings", [](const ZQFanGalleryVariant& v) { return window(v, true); });

}  // namespace
