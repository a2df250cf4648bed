// Sheets of the panels' building blocks: the small controls, the popover's elements, the window's
// cards and the popover window. Left-to-right variants are in English, right-to-left ones in Arabic.

#include <QHBoxLayout>
#include <QTemporaryDir>

#include <memory>

#include "NSPopover.h"
#include "ZQFanAdaptiveGridLayout.h"
#include "ZQFanGallery.h"
#include "ZQFanGalleryService.h"
#include "ZQFanLocalization.h"
#include "ZQFanViewKit.h"
#include "ZQFanPopoverCardsFooterAlert.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanPopoverSensorCard.h"
#include "ZQFanWindowCards.h"
#include "ZQToolCard.h"
#include "ZQToolTheme.h"

namespace {

using ZQFanViewKit::lookup;

// Shared by the whole file: useLanguage() sets it and the Sources constructor copies it into the
// preferences, so the stored language matches the one the texts are looked up in. A sheet
// therefore has to call useLanguage() before it creates any Sources.
ZQFanLanguage sheetLanguage = ZQFanLanguage::english;

// The language follows the variant's direction alone. It changes the application-wide
// localization, so it has to run at the start of each builder, before lookup() or a widget
// constructor fetches a text; a later call would leave texts of the previous sheet's language.
void useLanguage(const ZQFanGalleryVariant& v) {
  sheetLanguage = v.direction == Qt::RightToLeft ? ZQFanLanguage::arabic : ZQFanLanguage::english;
  ZQFanLocalization::setLanguage(sheetLanguage);
}

// What a sheet's widgets observe; kept by the sheet's page so they outlive their views.
struct Sources : QObject {
  // Being a child of `page`, the object needs no delete in the sheets. Each instance has its own
  // service, folder and store, so one page can show several helper states or units side by side
  // without one changing another.
  explicit Sources(QWidget* page, ZQFanHelperStatus helperStatus = ZQFanHelperStatus::enabled, bool fahrenheit = false,
                   ZQFanSnapshot snapshot = zqGallerySnapshot())
      : QObject(page), service(zqGalleryService(snapshot, helperStatus)),
        store(std::make_unique<ZQFanPreferencesStore>((folder.path() + "/preferences.json").toStdString())) {
    // Both values are written before any view is made or synced, so the first sync already reads
    // the wanted unit.
    store->editPreferences([&](ZQFanPreferences& p) {
      p.language = sheetLanguage;
      p.fahrenheit = fahrenheit;
    });
  }
  // Has to stay declared above `store`: members are initialized in this order, and the store's
  // path is built from folder.path(). On destruction the order is reversed, so the store goes
  // before the directory is removed.
  QTemporaryDir folder;
  std::shared_ptr<ZQFanService> service;
  std::unique_ptr<ZQFanPreferencesStore> store;
};

QWidget* row(std::initializer_list<QWidget*> widgets) { return ZQFanGalleryPage::row(widgets, 12); }

// `percent` is on a scale of 0 to 100, not 0 to 1. The width is fixed at 200 so that bars of both
// styles can be compared by their fill.
QWidget* bar(ZQFanSpeedBarStyle style, double percent) {
  auto* speed = new ZQFanSpeedBar(style);
  speed->setFixedWidth(200);
  speed->setPercent(percent);
  return speed;
}

// A helper prompt showing the state of `fans`, as the page that holds it would.
template <class Prompt>
Prompt* shown(Prompt* prompt, const ZQFanService& fans) {
  // This template and the next differ only in their second parameter, so passing a service rather
  // than a Sources selects the prompt's three-value sync.
  prompt->sync({fans.helperStatus(), fans.busy(), fans.snapshot().fanCount});
  return prompt;
}

// A sensor list showing the temperatures and the unit of `sources`, as the page that holds it would.
template <class Card>
Card* shown(Card* card, const Sources& sources) {
  // The card holds no link to the sources here; it is given the values once, so a later change in
  // the store would need another sync.
  card->sync(sources.service->snapshot().temperatures, sources.store->preferences().fahrenheit);
  return card;
}

// The footer showing the uptime of `sources`, as the page that holds it would.
ZQFanPopoverFooter* shown(ZQFanPopoverFooter* footer, const Sources& sources) {
  // As a non-template this overload is preferred over the Card template for a footer. Without it
  // the template would be chosen and would call sync with temperatures and a unit instead of an
  // uptime.
  footer->sync(sources.service->snapshot().uptime);
  return footer;
}

const ZQFanGallerySheet controls("panel-controls", [](const ZQFanGalleryVariant& v) -> QWidget* {
  useLanguage(v);
  auto* page = new ZQFanGalleryPage(420);
  page->caption("Switch: off, on");
  auto* on = new ZQFanSwitch("on");
  // Set before the row is built, so the second switch is drawn in its on state beside one left at
  // its default.
  on->setChecked(true);
  page->add(row({new ZQFanSwitch("off"), on}));
  page->caption("Speed bars: popover capsule at 16.7 %, window bar at 50 % and 100 %");
  // The division has to be in floating point: 100.0 / 6 gives about 16.67, while 100 / 6 would be
  // cut to 16 before it reaches the bar.
  page->add(bar(ZQFanSpeedBarStyle::capsule(), 100.0 / 6));
  page->add(bar(ZQFanSpeedBarStyle::linear(), 50));
  page->add(bar(ZQFanSpeedBarStyle::linear(), 100));
  page->caption("Action buttons (prominent, plain, plain pressed) and icon buttons");
  auto* pressed = new ZQFanPopoverActionButton(ZQFanPopoverActionButton::Kind::plain, lookup("停用"));
  // Held down from code, as a still sheet has no mouse press to show this look.
  pressed->setDown(true);
  page->add(row({new ZQFanPopoverActionButton(ZQFanPopoverActionButton::Kind::prominent, lookup("应用曲线")),
                 new ZQFanPopoverActionButton(ZQFanPopoverActionButton::Kind::plain, lookup("停用")), pressed,
                 new ZQFanIconButton("arrow.clockwise", "refresh"), new ZQFanIconButton("gearshape", "settings"),
                 new ZQFanIconButton("chevron.backward", "back")}));
  page->caption("Error banner, empty state, loading row");
  auto* banner = new ZQFanPopoverErrorBanner;
  page->add(banner, {});
  // The message contains markup on purpose of the display: the sheet makes visible how the banner
  // treats tags inside an error text.
  banner->setError("<b>Helper refused:</b> the fans are controlled by another program");
  page->add(new ZQFanPopoverEmptyState(lookup("这台 Mac 没有内置风扇"), lookup("仍可实时查看温度。"), "leaf"), {});
  page->add(new ZQFanLoadingRow(lookup("正在读取风扇…"), 10, QMargins(18, 18, 18, 18)), {});
  return page;
});

const ZQFanGallerySheet popoverElements("popover-elements", [](const ZQFanGalleryVariant& v) -> QWidget* {
  useLanguage(v);
  auto* page = new ZQFanGalleryPage(400);
  auto* sources = new Sources(page);
  // Only the helper status differs from `sources`; the readings come from the same gallery sample.
  auto* approval = new Sources(page, ZQFanHelperStatus::requiresApproval);
  // The status has to be spelled out here, although it equals the default, to reach the unit
  // argument behind it.
  auto* fahrenheit = new Sources(page, ZQFanHelperStatus::enabled, true);
  page->caption("Helper prompt: not registered, awaiting approval");
  auto* off = new Sources(page, ZQFanHelperStatus::notRegistered);
  page->add(shown(new ZQFanPopoverHelperPrompt, *off->service), {});
  page->add(shown(new ZQFanPopoverHelperPrompt, *approval->service), {});
  page->caption("Sensor card: collapsed, expanded (°F), expanded with a search that matches nothing");
  page->add(shown(new ZQFanPopoverSensorCard, *sources), {});
  auto* expanded = shown(new ZQFanPopoverSensorCard, *fahrenheit);
  expanded->setExpanded(true);
  page->add(expanded, {});
  // A second card over the same sources as the collapsed one. Expansion and search are set on the
  // card itself, after the sync has given it its sensors.
  auto* none = shown(new ZQFanPopoverSensorCard, *sources);
  none->setExpanded(true);
  // No key or name in the gallery sample contains this text, so the list has sensors but the
  // search leaves none of them.
  none->setSearch("zzz");
  page->add(none, {});
  page->caption("Footer");
  page->add(shown(new ZQFanPopoverFooter, *sources), {});
  return page;
});

const ZQFanGallerySheet windowCards("window-cards", [](const ZQFanGalleryVariant& v) -> QWidget* {
  useLanguage(v);
  auto* page = new ZQFanGalleryPage(640);
  // Also feeds the temperature card further down, which reads only the temperatures and the unit,
  // so the helper status does not matter there.
  auto* sources = new Sources(page, ZQFanHelperStatus::notRegistered);
  auto* approval = new Sources(page, ZQFanHelperStatus::requiresApproval);
  page->caption("Helper card: not registered, awaiting approval");
  page->add(shown(new ZQFanHelperCard, *sources->service), {});
  page->add(shown(new ZQFanHelperCard, *approval->service), {});
  page->caption("Temperature card");
  page->add(shown(new ZQFanWindowTemperatureCard, *sources), {});
  page->caption("Adaptive grid at 592 pt: two columns of at least 275");
  auto* grid = new QWidget;
  // Two columns of 275 take 550 of the 592 available, while three would take 825 even without
  // gaps, so the grid has to stop at two.
  auto* layout = new ZQFanAdaptiveGridLayout(275, 14, grid);
  // Three cards over two columns leave the last one alone in its row, and 90 beside 120 shows how
  // a row deals with unequal heights.
  for (int height : {90, 120, 90}) {
    auto* content = new QWidget;
    content->setFixedHeight(height);
    layout->addWidget(new ZQToolCard(18, content));
  }
  page->add(grid, {});
  return page;
});

const ZQFanGallerySheet popoverWindow("popover-window", [](const ZQFanGalleryVariant& v) -> QWidget* {
  useLanguage(v);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  // There is no gallery page in this sheet, so the popover's content widget is the parent of the
  // sources.
  auto* sources = new Sources(content);
  column->addWidget(shown(new ZQFanPopoverSensorCard, *sources));
  // Takes up the spare height, which keeps the footer at the bottom edge whatever the height of
  // the collapsed card.
  column->addStretch(1);
  column->addWidget(shown(new ZQFanPopoverFooter, *sources));
  auto* popover = new NSPopover(content);
  // Passed as a function of the frame rather than as a fixed colour, so the theme is asked with
  // the widget that is being painted.
  popover->setBackgroundColor([](const QWidget& frame) { return ZQToolTheme::background(&frame); });
  popover->setContentSize({360, 260});
  // The anchor is a plain rectangle, 30 by 24 at the top of the coordinate space, so the sheet
  // needs no real button to attach to.
  popover->place(QRect(500, 0, 30, 24));
  return popover;
});

}  // namespace
