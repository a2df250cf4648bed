// Sheets of the whole popover: both pages side by side in Simplified Chinese, English and Arabic (the
// Arabic sheet in its right-to-left variants only, the others in their left-to-right ones), and the
// loading, no-fan and error states of the dashboard.

#include <QHBoxLayout>
#include <QTemporaryDir>

#include <memory>

#include "ZQFanGallery.h"
#include "ZQFanGalleryService.h"
#include "ZQFanLocalization.h"
#include "ZQFanModels.h"
#include "ZQFanMenuView.h"
#include "ZQFanPreferencesStore.h"
#include "ZQToolTheme.h"

namespace {

constexpr QSize popoverSize = ZQFanMenuView::popoverContentSize;

// What one popover observes; kept by the sheet so that it outlives the view.
struct Popover : QObject {
  // The language is stored before the view is created, because the view is built over the store
  // and reads its settings from there. The two empty callbacks make the actions passed to the view
  // do nothing in a sheet.
  Popover(QWidget* page, ZQFanLanguage language, const ZQFanSnapshot& snapshot, ZQFanHelperStatus helperStatus,
          bool settingsPage)
      : QObject(page),
        service(zqGalleryService(snapshot, helperStatus)),
        store(std::make_unique<ZQFanPreferencesStore>((folder.path() + "/preferences.json").toStdString())),
        showingSettings(settingsPage) {
    store->editPreferences([&](ZQFanPreferences& p) { p.language = language; });
    view = new ZQFanMenuView(*store, *service, showingSettings, [] {}, [] {});
    view->setFixedSize(popoverSize);
  }
  // Declared before `store`, whose path is built from it during initialization.
  QTemporaryDir folder;
  std::shared_ptr<ZQFanService> service;
  std::unique_ptr<ZQFanPreferencesStore> store;
  // The view is handed this state object itself, not the constructor's bool, so it has to be
  // initialized before the view is made.
  ZQBoolState showingSettings;
  // Created without a parent; sheet() adds it to the page's layout, which makes the page its
  // parent. This pointer only passes it on.
  ZQFanMenuView* view = nullptr;
};

// Builds one popover per pair, left to right in list order; the bool of a pair picks the settings
// page over the dashboard. A null result means that the language has no sheet in this variant:
// English in a right-to-left one compares true with false and stops there, before the localization
// is touched.
QWidget* sheet(const ZQFanGalleryVariant& v, ZQFanLanguage language,
               std::initializer_list<std::pair<ZQFanSnapshot, bool>> popovers,
               ZQFanHelperStatus helperStatus = ZQFanHelperStatus::notRegistered) {
  // Each language is drawn in its own direction only.
  if ((v.direction == Qt::RightToLeft) != language.isRightToLeft()) return nullptr;
  // Has to come before the loop, since the views fetch their texts while they are being built.
  ZQFanLocalization::setLanguage(language);
  auto* page = new QWidget;
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(24, 24, 24, 24);
  row->setSpacing(24);
  for (const auto& [snapshot, settingsPage] : popovers)
    row->addWidget((new Popover(page, language, snapshot, helperStatus, settingsPage))->view);
  // Without this a plain widget placed inside another one would not paint its Window colour, and
  // the backdrop set below would be lost.
  page->setAutoFillBackground(true);
  QPalette palette = page->palette();
  palette.setColor(QPalette::Window, v.dark ? QColor(40, 40, 44) : QColor(214, 216, 222));
  page->setPalette(palette);
  return page;
}

// Nothing is filled in here, though StillWorker still stamps the sampling time when the service
// reads it.
ZQFanSnapshot loading() { return ZQFanSnapshot{}; }

ZQFanSnapshot noFans() {
  ZQFanSnapshot snapshot = zqGallerySnapshot();
  snapshot.fans.clear();
  // The count is a field of its own and does not follow the list, so both have to be emptied. The
  // temperatures stay, which makes this a Mac with sensors but no fans.
  snapshot.fanCount = 0;
  return snapshot;
}

ZQFanSnapshot failed() {
  ZQFanSnapshot snapshot;
  // Set on an otherwise default snapshot, so there are no earlier readings to show along with the
  // message.
  snapshot.error = "SMC read failed: the controller did not answer";
  return snapshot;
}

const ZQFanGallerySheet chinese("popover-zh-Hans", [](const ZQFanGalleryVariant& v) {
  return sheet(v, ZQFanLanguage::simplifiedChinese, {{zqGallerySnapshot(), false}, {zqGallerySnapshot(), true}});
});
// Unlike the Chinese and Arabic sheets, which keep the default of a helper that is not registered,
// this one shows both pages with the helper enabled.
const ZQFanGallerySheet english("popover-en", [](const ZQFanGalleryVariant& v) {
  return sheet(v, ZQFanLanguage::english, {{zqGallerySnapshot(), false}, {zqGallerySnapshot(), true}},
               ZQFanHelperStatus::enabled);
});
const ZQFanGallerySheet arabic("popover-ar", [](const ZQFanGalleryVariant& v) {
  return sheet(v, ZQFanLanguage::arabic, {{zqGallerySnapshot(), false}, {zqGallerySnapshot(), true}});
});
// The language is chosen from the direction, so the check in sheet() passes in both directions and
// each variant gets this sheet.
const ZQFanGallerySheet states("popover-states", [](const ZQFanGalleryVariant& v) {
  const ZQFanLanguage language = v.direction == Qt::RightToLeft ? ZQFanLanguage::arabic : ZQFanLanguage::english;
  return sheet(v, language, {{loading(), false}, {noFans(), false}, {failed(), false}});
});

}  // namespace
