// Sheets of the fan window: its dashboard and its settings panel inside the tool window's chrome.
// Left-to-right variants are in Chinese (the source language), right-to-left ones in Arabic; the "-en"
// sheets are in English.

#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "ZQFanGallery.h"
#include "ZQFanGalleryService.h"
#include "ZQFanLocalization.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanStringTable.h"
#include "ZQFanModeTabs.h"
#include "ZQFanWindowViews.h"
#include "ZQToolEnvironment.h"
#include "ZQToolStandaloneRoot.h"

namespace {

// A bundle in `folder` whose resources are the application's string tables from the source tree.
std::optional<ZQBundle> tablesBundle(const QString& folder) {
  const std::filesystem::path contents = std::filesystem::path(folder.toStdString()) / "Tables.app" / "Contents";
  std::error_code error;
  std::filesystem::create_directories(contents, error);
  std::ofstream(contents / "Info.plist") << R"(<?xml version="1.0"?><plist version="1.0"><dict/></plist>)";
  std::filesystem::create_directory_symlink(ZQ_FAN_LOCALIZABLE_DIR, contents / "Resources", error);
  return ZQBundle::at(contents.parent_path());
}

struct WindowSources : QObject {
  WindowSources(QWidget* owner, ZQFanLanguage language, const ZQFanSnapshot& snapshot)
      : QObject(owner), service(zqGalleryService(snapshot, ZQFanHelperStatus::notRegistered)),
        store(std::make_unique<ZQFanPreferencesStore>((folder.path() + "/preferences.json").toStdString())),
        table(tablesBundle(folder.path())) {
    store->editPreferences([&](ZQFanPreferences& p) { p.language = language; });
  }
  QTemporaryDir folder;
  std::shared_ptr<ZQFanService> service;
  std::unique_ptr<ZQFanPreferencesStore> store;
  ZQFanStringTable table;
};

enum class Page { dashboard, settings, custom, noFans };

// The window in `language`, or in Chinese left to right and Arabic right to left when none is given.
QWidget* window(const ZQFanGalleryVariant& v, Page page, std::optional<ZQFanLanguage> only = std::nullopt) {
  const ZQFanLanguage language = only.value_or(v.direction == Qt::RightToLeft ? ZQFanLanguage::arabic
                                                                              : ZQFanLanguage::simplifiedChinese);
  ZQFanLocalization::setLanguage(language);
  ZQFanSnapshot snapshot = zqGallerySnapshot();
  if (page == Page::noFans) {
    snapshot.fans.clear();
    snapshot.fanCount = 0;
  }
  auto* holder = new QWidget;
  auto* sources = new WindowSources(holder, language, snapshot);
  ZQToolStandaloneRoot* root = zqFanWindowRoot(*sources->store, *sources->service, sources->table);
  sources->setParent(root);
  holder->deleteLater();
  root->setLayoutDirection(v.direction);
  // A still picture: the views register as hidden, so the sheet's service never starts polling (a
  // poll still waiting when the gallery quits would outlive it).
  ZQToolEnvironment::setVisible(root, false);
  root->resize(900, 1300);
  root->setFixedSize(900, 1300);
  if (page == Page::settings) root->switchButton()->click();
  // The dashboard takes the service's mode as its plan when it appears, so the tab is chosen after that.
  if (page == Page::custom) {
    auto* tabs = root->findChild<ZQFanModeTabs*>(QStringLiteral("modeTabs"));
    QTimer::singleShot(0, tabs, [tabs] { tabs->tab(ZQFanMode::custom)->click(); });
  }
  return root;
}

const ZQFanGallerySheet dashboard("window-dashboard", [](const ZQFanGalleryVariant& v) { return window(v, Page::dashboard); });
const ZQFanGallerySheet settings("window-settings", [](const ZQFanGalleryVariant& v) { return window(v, Page::settings); });
const ZQFanGallerySheet englishDashboard("window-en-dashboard", [](const ZQFanGalleryVariant& v) {
  return window(v, Page::dashboard, ZQFanLanguage::english);
});
const ZQFanGallerySheet englishSettings("window-en-settings", [](const ZQFanGalleryVariant& v) {
  return window(v, Page::settings, ZQFanLanguage::english);
});
const ZQFanGallerySheet custom("window-custom", [](const ZQFanGalleryVariant& v) { return window(v, Page::custom); });
const ZQFanGallerySheet noFans("window-no-fans", [](const ZQFanGalleryVariant& v) { return window(v, Page::noFans); });

}  // namespace
