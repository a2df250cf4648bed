/*
 * Joins the fan snapshot, the preferences and the carousel into one menu-bar item. A change in any
 * of them calls refresh(), which works out the readout, the icon's speed and the item's width
 * afresh from the current state. Clicks on the button and the tray icon's context request go out
 * as signals. The item, strip and content are held through QPointers, which turn null if the
 * object is destroyed elsewhere, so the methods test them before use.
 */
#include "VentoraStatusItem.h"

#include <QEvent>
#include <QSystemTrayIcon>
#include <QWidget>

#include "NSStatusBar.h"
#include "OSLog.h"
#include "ZQDate.h"
#include "ZQFanMenuCarouselDriver.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanService.h"
#include "ZQFanStatusContentView.h"

namespace {

const OSLog& statusLog() {
  static const OSLog log("com.quillmere.Ventora", "status-item");
  return log;
}

}  // namespace

VentoraStatusItem::VentoraStatusItem(ZQFanService& fans, ZQFanPreferencesStore& preferences,
                                     ZQFanMenuCarouselDriver& carousel, QObject* parent)
    : QObject(parent), fans_(fans), preferences_(preferences), carousel_(carousel) {
  // Starts at the width for an empty readout; the refresh() that ends the constructor sets the
  // real length.
  item_ = NSStatusBar::systemStatusBar().statusItem(ZQFanStatusContentView::preferredWidth({}));
  content_ = new ZQFanStatusContentView(item_->button());
  content_->show();
  // Whether the icon turns is the state a user sees first; the log tells it to whoever looks.
  content_->setAnimatingChanged([](bool animating) {
    os_log(statusLog(), "%{public}s", animating ? "The menu-bar icon turns" : "The menu-bar icon stands still");
  });
  // Assistive technology reads the item by this name and its readout from the tool tip.
  item_->button()->setAccessibleName(QStringLiteral("Ventora"));
  strip_ = item_->stripWindow();
  if (strip_) strip_->installEventFilter(this);
  connect(item_->button(), &QAbstractButton::clicked, this, &VentoraStatusItem::clicked);
  connect(item_->button(), &NSStatusBarButton::secondaryClicked, this, &VentoraStatusItem::secondaryClicked);
  if (QSystemTrayIcon* tray = item_->trayIcon()) {
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Context) emit secondaryClicked();
    });
  }
  connect(&fans_, &ZQFanService::snapshotChanged, this, &VentoraStatusItem::refresh);
  connect(&preferences_, &ZQFanPreferencesStore::preferencesChanged, this, &VentoraStatusItem::refresh);
  connect(&carousel_, &ZQFanMenuCarouselDriver::changed, this, &VentoraStatusItem::refresh);
  refresh();
}

VentoraStatusItem::~VentoraStatusItem() {
  // The status bar removes its items itself when the application quits.
  if (strip_) strip_->removeEventFilter(this);
  // The content is shut down before its item is removed, as it was created on that item's button.
  if (content_) content_->shutdown();
  if (item_) NSStatusBar::systemStatusBar().removeStatusItem(item_);
}

// Falls back step by step: a visible strip's frame, then the tray icon's geometry, then an empty
// rectangle when there is neither.
QRect VentoraStatusItem::anchor() const {
  if (!item_) return {};
  if (QWidget* strip = item_->stripWindow(); strip && strip->isVisible()) return strip->frameGeometry();
  if (QSystemTrayIcon* tray = item_->trayIcon()) return tray->geometry();
  return {};
}

QWidget* VentoraStatusItem::stripButton() const {
  return item_ && item_->stripWindow() ? item_->button() : nullptr;
}

void VentoraStatusItem::setHighlighted(bool highlighted) {
  if (item_ && item_->button()) item_->button()->setHighlighted(highlighted);
}

bool VentoraStatusItem::eventFilter(QObject* watched, QEvent* event) {
  // Compared as a plain object: the strip may be in the middle of its destruction here.
  if (watched == strip_.data() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) emit anchorChanged();
  // The event is only observed: the base class returns false, so the strip still handles its own
  // move or resize.
  return QObject::eventFilter(watched, event);
}

void VentoraStatusItem::refresh() {
  if (!item_ || !content_) return;
  const ZQFanSnapshot& snapshot = fans_.snapshot();
  const auto& preferences = preferences_.preferences();
  // One time serves the readout, the speed and the freshness, so that all three judge the snapshot
  // at the same moment.
  const ZQDate now = ZQDate::now();
  const ZQFanMenuDisplay display = carousel_.current();
  const ZQFanMenuReadout readout = carousel_.carousel().isRotating()
                                       ? display.carouselReadout(snapshot, preferences.fahrenheit, now)
                                       : display.readout(snapshot, preferences.fahrenheit, now);
  content_->update(readout, display.animationRPM(snapshot, now), preferences.animationEnabled,
                   ZQFanMenuDisplay::freshFor(snapshot, now));
  // Read after update(), since the width follows the readout just set. If this resizes the strip,
  // eventFilter() reports it as anchorChanged.
  item_->setLength(content_->preferredWidth());
  const QString toolTip = QString::fromStdString(readout.toolTip);
  // The tray mirror takes the button's tool tip.
  item_->button()->setToolTip(toolTip);
}
