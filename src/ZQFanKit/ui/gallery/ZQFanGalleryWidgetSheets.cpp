// Gallery sheets of the shared fan widgets: the rotor artwork and the mode tabs.

#include <QHBoxLayout>
#include <QTimer>

#include <memory>

#include "ZQFanGallery.h"
#include "ZQFanModeTabs.h"
#include "ZQFanRotorArtwork.h"
#include "ZQFanViewNumbers.h"
#include "ZQToolCard.h"

namespace {

QWidget* row(std::initializer_list<QWidget*> items) { return ZQFanGalleryPage::row(items, 16); }

ZQFanRotorArtworkView* rotor(double angle, QSize size) {
  auto* view = new ZQFanRotorArtworkView;
  view->setAngle(angle);
  view->setFixedSize(size);
  return view;
}

const ZQFanGallerySheet rotorSheet("rotor-artwork", [](const ZQFanGalleryVariant&) -> QWidget* {
  auto* page = new ZQFanGalleryPage(480);
  page->caption("52 x 52 at 0, 30, 60 and 90 degrees");
  page->add(row({rotor(0, {52, 52}), rotor(30, {52, 52}), rotor(60, {52, 52}), rotor(90, {52, 52})}));
  page->caption("offered 80 x 52 (centred), and 120 x 120 at 15 degrees");
  page->add(row({rotor(0, {80, 52}), rotor(15, {120, 120})}));
  return page;
});

using Style = ZQFanModeTabs::Style;

// Tabs as a panel shows them: the embedded style sits on a card, the menu style on the popover.
QWidget* framed(ZQFanModeTabs* tabs, Style style) {
  tabs->setFixedWidth(320);
  if (style == Style::menu) return tabs;
  auto* card = new ZQToolCard(12, tabs);
  card->setFixedWidth(344);
  return card;
}

ZQFanModeTabs* tabs(ZQFanMode selection, Style style, std::function<bool(ZQFanMode)> enabled = {}) {
  return new ZQFanModeTabs(selection, style, ZQFanModeTabs::Motion::glides, ZQFanPanelPresenters::modeTabTexts(),
                           enabled ? std::move(enabled) : [](ZQFanMode) { return true; }, [](ZQFanMode) {});
}

// One frame of a move from system to custom, frozen `at` seconds in: the move starts once the sheet is
// shown, on a clock that never advances past `at`.
QWidget* frameOfMove(Style style, double at) {
  auto* control = tabs(ZQFanMode::system, style);
  auto clock = std::make_shared<double>(0);
  control->setMediaClock([clock] { return *clock; });
  QTimer::singleShot(0, control, [control, clock, at] {
    control->setSelection(ZQFanMode::custom);
    *clock = at;
    control->update();
  });
  return framed(control, style);
}

const ZQFanGallerySheet tabsSheet("mode-tabs", [](const ZQFanGalleryVariant&) -> QWidget* {
  auto* page = new ZQFanGalleryPage(400);
  for (Style style : {Style::menu, Style::embedded}) {
    const QString name = style == Style::menu ? "menu" : "embedded";
    for (ZQFanMode mode : ZQFanMode::allCases()) {
      page->caption(QString("%1, %2 selected").arg(name, QString::fromUtf8(mode.rawValue().data(), qsizetype(mode.rawValue().size()))));
      page->add(framed(tabs(mode, style), style));
    }
    page->caption(QString("%1, manual selected, custom disabled").arg(name));
    page->add(framed(tabs(ZQFanMode::manual, style, [](ZQFanMode m) { return m != ZQFanMode::custom; }), style));
    for (double at : {0.0, 0.09, 0.18, 0.3, 0.43, 0.52}) {
      page->caption(QString("%1, system to custom at %2 s").arg(name, ZQFanViewNumbers::fixedText(at, 2)));
      page->add(frameOfMove(style, at));
    }
  }
  return page;
});

}  // namespace
