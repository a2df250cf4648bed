/*
 * Looks up widgets below a page by object name or type and reports what they show, so that tests
 * compare what a user would see. A fan card handle pairs the card widget with its fan id, and its
 * methods search below that card afresh on each call. The page-wide functions walk the whole
 * widget tree, while the repaint counter runs the event loop with event filters in place. The
 * fixture's own helpers scan a tree for Chinese text or scroll bar arrows and lay out a bundle on
 * disk.
 */
#include "ZQFanPanelTestFixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <filesystem>
#include <fstream>

#include "ZQFanSliderAndSearchField.h"
#include "ZQFanModeTabs.h"
#include "ZQFanPaintCounter.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQFanRotorAnimation.h"
#include "ZQFanSpeedCard.h"
#include "ZQFanTemperatureRows.h"
#include "ZQToolPicker.h"
#include "ZQToolText.h"

namespace ZQFanPanelTest {

// The handle's methods search below the card, so test the handle as a bool before calling them.
FanCard fanCard(QWidget* page, std::int64_t id) {
  return {page->findChild<QWidget*>(QStringLiteral("fanCard:%1").arg(id)), id};
}

int fanCardCount(QWidget* page) {
  int count = 0;
  for (QWidget* child : page->findChildren<QWidget*>())
    if (child->objectName().startsWith(QLatin1String("fanCard:"))) ++count;
  return count;
}

std::optional<ZQFanMode> chosenTab(QWidget* page) {
  auto* tabs = page->findChild<ZQFanModeTabs*>(QStringLiteral("modeTabs"));
  if (!tabs) return std::nullopt;
  for (ZQFanMode mode : ZQFanMode::allCases())
    if (tabs->tab(mode)->isChecked()) return mode;
  return std::nullopt;
}

// Visibility is judged relative to `within`, so this works even when `within` itself is not on
// screen. Hidden namesakes are skipped and the first shown one wins.
QString shownText(QWidget* within, const char* name) {
  for (QWidget* child : within->findChildren<QWidget*>(QString::fromLatin1(name)))
    if (auto* text = dynamic_cast<ZQToolText*>(child); text && text->isVisibleTo(within)) return text->text();
  return QString();
}

std::vector<ZQFanTemperatureRow*> shownRows(QWidget* within) {
  // A row added under a visible widget is shown on the next turn of the event loop, before it is
  // painted: only a widget hidden on purpose keeps a row from view.
  const auto shows = [within](QWidget* widget) {
    // The walk stops below `within`, whose own state does not count. Both conditions are needed:
    // isHidden() is also true for a child that was added late and not shown yet.
    for (; widget && widget != within; widget = widget->parentWidget())
      if (widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
    return true;
  };
  // Rows are made and dropped at the end of their list, so the order of creation is the order shown.
  std::vector<ZQFanTemperatureRow*> rows;
  for (QWidget* child : within->findChildren<QWidget*>())
    if (auto* row = dynamic_cast<ZQFanTemperatureRow*>(child); row && shows(row)) rows.push_back(row);
  return rows;
}

// Two filters share the work: one on the rotor times the measurement by its repaints, one on the
// application counts the paints of other widgets.
int paintsBeneath(ZQFanRotorAnimation* rotor) {
  struct Around : QObject {
    QWidget* rotor = nullptr;
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
      // An application-wide filter sees events of objects that are not widgets, so the type check
      // must come before the cast below. Returning false lets each event go on to its receiver.
      if (event->type() != QEvent::Paint || watched == rotor || !watched->isWidgetType()) return false;
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->window() != rotor->window()) return false;
      // A paint region is in the painted widget's own coordinates, so the rotor's place goes
      // through the window into them. With the rotor at (30, 40) and a card at (10, 10) in the
      // window, the place starts at (20, 30) in the card.
      const QRect place(widget->mapFrom(rotor->window(), rotor->mapTo(rotor->window(), QPoint())), rotor->size());
      if (static_cast<QPaintEvent*>(event)->region().intersects(place)) ++paints;
      return false;
    }
  } around;
  around.rotor = rotor;
  ZQFanPaintCounter own;
  rotor->installEventFilter(&own);
  // Waiting for the first repaint before the application filter goes in keeps earlier paints, such
  // as those of the window's first showing, out of the count.
  const bool first = QTest::qWaitFor([&] { return own.paints >= 1; }, 5000);
  qApp->installEventFilter(&around);
  const bool turned = first && QTest::qWaitFor([&] { return own.paints >= 4; }, 5000);
  qApp->removeEventFilter(&around);
  rotor->removeEventFilter(&own);
  return turned ? around.paints : -1;
}

QString FanCard::text(const char* name) const {
  QWidget* child = card->findChild<QWidget*>(QString::fromLatin1(name));
  // A missing child gives a text such as "<no fanName>", so a failed comparison names what was not
  // found.
  if (!child) return QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
  // A badge is read before the hidden check, so its text comes back even while it is hidden.
  if (auto* badge = dynamic_cast<ZQFanPopoverBadge*>(child)) return badge->text();
  if (child->isHidden()) return {};
  return static_cast<ZQToolText*>(child)->text();
}

// The rotor and the bar carry no meta-object of their own: they are found by name and cast.
ZQFanRotorAnimation* FanCard::rotor() const {
  return static_cast<ZQFanRotorAnimation*>(card->findChild<QWidget*>(QStringLiteral("fanRotor")));
}
ZQFanSlider* FanCard::slider() const { return card->findChild<ZQFanSlider*>(QStringLiteral("fanSlider:%1").arg(id)); }
ZQFanSpeedBar* FanCard::bar() const {
  return static_cast<ZQFanSpeedBar*>(card->findChild<QWidget*>(QStringLiteral("fanBar:%1").arg(id)));
}
bool FanCard::showsSlider() const { return !slider()->isHidden(); }

std::vector<QString> PanelTest::chineseTexts(QWidget* root) {
  std::vector<QString> found;
  auto check = [&](QWidget* widget, const QString& text) {
    for (QChar c : text) {
      // Only ideographs count: punctuation such as "，" belongs to the common script and passes.
      // One hit is enough, so a text is listed once however many ideographs it has.
      if (c.script() == QChar::Script_Han) {
        found.push_back(QString::fromUtf8(widget->metaObject()->className()) + ": " + text);
        return;
      }
    }
  };
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  // findChildren() leaves out the root, so it is added by hand.
  widgets.prepend(root);
  for (QWidget* widget : widgets) {
    if (!widget->isVisibleTo(root) && widget != root) continue;
    check(widget, widget->toolTip());
    check(widget, widget->accessibleName());
    check(widget, widget->accessibleDescription());
    if (auto* text = dynamic_cast<ZQToolText*>(widget)) check(widget, text->text());
    if (auto* label = dynamic_cast<ZQToolLabel*>(widget)) check(widget, label->title());
    if (auto* label = dynamic_cast<QLabel*>(widget)) check(widget, label->text());
    if (auto* button = dynamic_cast<QAbstractButton*>(widget)) check(widget, button->text());
    if (auto* field = dynamic_cast<QLineEdit*>(widget)) {
      check(widget, field->text());
      check(widget, field->placeholderText());
    }
    if (auto* picker = dynamic_cast<ZQToolPickerBase*>(widget)) {
      check(widget, picker->label());
      check(widget, picker->selectedTitle());
    }
  }
  return found;
}

std::vector<QString> PanelTest::scrollBarsWithArrows(QWidget* root) {
  std::vector<QString> found;
  QList<QAbstractScrollArea*> areas = root->findChildren<QAbstractScrollArea*>();
  if (auto* area = qobject_cast<QAbstractScrollArea*>(root)) areas.prepend(area);
  for (QAbstractScrollArea* area : areas) {
    // The style is asked about a made-up bar, 200 high with a range of 0 to 100, so the answer
    // does not depend on the area having anything to scroll.
    QScrollBar* bar = area->verticalScrollBar();
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = 0;
    option.maximum = 100;
    option.pageStep = 10;
    option.subControls = QStyle::SC_All;
    option.rect = QRect(0, 0, bar->sizeHint().width(), 200);
    for (auto control : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine}) {
      if (bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, bar).height() > 0) {
        found.push_back(area->objectName().isEmpty() ? QString::fromUtf8(area->metaObject()->className()) : area->objectName());
        // One arrow is enough; stopping keeps an area with two arrows from being listed twice.
        break;
      }
    }
  }
  return found;
}

std::optional<ZQBundle> PanelTest::tablesBundle() const {
  const std::filesystem::path contents = folder.path() / "Tables.app" / "Contents";
  std::filesystem::create_directories(contents);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // bundle is opened.
  std::ofstream(contents / "Info.plist") << R"(<?xml version="1.0"?><plist version="1.0"><dict/></plist>)";
  // The tables are linked, not copied. Creating the link throws if it already exists, so call this
  // once per test folder.
  std::filesystem::create_directory_symlink(ZQ_FAN_LOCALIZABLE_DIR, contents / "Resources");
  return ZQBundle::at(contents.parent_path());
}

}  // namespace ZQFanPanelTest
