/*
 * Shows the temperatures as a clickable header over two sections, an expanded one with search and
 * a collapsed summary, of which one is shown at a time. Readings, unit and search text live in
 * `source_` and the choice of section in `expanded_`; whatever changes one of them ends in
 * `refresh()`, which redraws from that state alone. A click on the header also starts a fade:
 * `flip()` records a start time, the animator steps the opacity from it, and `endFade()` clears
 * both. The start time is the single mark of a running fade, so it has to change before the
 * animator is asked to reconcile.
 */
#include "ZQFanPopoverSensorCard.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "ZQFanMediaClock.h"
#include "ZQFanMotion.h"
#include "ZQFanPageModel.h"
#include "ZQFanPanelPresenters.h"
#include "ZQFanViewKit.h"
#include "ZQToolAccessible.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {

using ZQFanViewKit::bare;
using ZQFanViewKit::lookup;

// Rows space name, spacer (at least 8) and value 10 apart.
const ZQFanTemperatureRows::Style rowStyle{6, true, true, 11, 10 + 8 + 10};

}  // namespace

// --- Popover sensor card -------------------------------------------------------------------------

class ZQFanPopoverSensorCard::Header : public QAbstractButton {
 public:
  explicit Header(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("sensorHeader"));
    setCursor(Qt::PointingHandCursor);
    ZQToolAccessible::clickOnReturn(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QFont heading = ZQToolTheme::font(12, QFont::DemiBold);
    title = new ZQToolText(QString(), heading, ZQToolForeground::primary(), ZQToolText::Wrap::none);
    row->addWidget(zqFanSymbolText(QStringLiteral("thermometer.medium"), title, heading, ZQToolForeground::primary()), 0);
    count = new ZQToolText(QString(), ZQToolTheme::font(10), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
    count->setObjectName(QStringLiteral("sensorCount"));
    row->addWidget(count, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, keeping the count beside the title and the toggle text
    // and chevron at the far end.
    row->addStretch(1);
    toggle = new ZQToolText(QString(), ZQToolTheme::font(10), ZQToolForeground::color(ZQToolTheme::blue()),
                            ZQToolText::Wrap::none);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    chevron = new ZQToolLabel(QStringLiteral("chevron.down"), QString(), ZQToolTheme::font(9, QFont::DemiBold),
                              ZQToolForeground::secondary());
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    // The row is one control: clicks anywhere reach the button.
    for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // The toggle text and accessible name tell what a click will do, not the present state: an
  // expanded card reads "收起". They are looked up on every call, so a refresh after a language
  // change is enough to update them.
  void set(bool expanded, const ZQFanSensorListModel& list) {
    title->setText(list.title);
    count->setText(list.count);
    toggle->setText(lookup(expanded ? "收起" : "查看全部"));
    const QString symbol = expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
    chevron->setSymbol(symbol);
    chevron->setProperty("symbol", symbol);
    setAccessibleName(lookup(expanded ? "收起温度传感器" : "展开全部温度传感器"));
  }
  ZQToolText* title;
  ZQToolText* count;
  ZQToolText* toggle;
  ZQToolLabel* chevron;

 protected:
  // Only the focus ring is painted here; the child labels draw the visible content.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    zqPaintFocusRing(painter, this, QRectF(rect()), 6);
  }
};

ZQFanPopoverSensorCard::ZQFanPopoverSensorCard(QWidget* parent) : ZQFanPopoverCard(12, parent) {
  setObjectName(QStringLiteral("sensorCard"));
  header_ = new Header;
  column()->addWidget(header_);

  auto* expandedColumn = new QVBoxLayout;
  expandedColumn->setSpacing(12);
  searchField_ = new ZQFanSearchField(ZQFanSearchField::Kind::popover);
  expandedColumn->addWidget(searchField_);
  // The rows get a layout of their own, so that rows added later stay between the search field and
  // the note.
  auto* groups = new QVBoxLayout;
  groups->setSpacing(7);
  expandedColumn->addWidget(bare(groups));
  groupRows_ = std::make_unique<ZQFanTemperatureRows>(groups, 0, rowStyle);
  noMatch_ = new ZQToolText(QString(), ZQToolTheme::font(11), ZQToolForeground::secondary());
  noMatch_->setObjectName(QStringLiteral("sensorNote"));
  expandedColumn->addWidget(noMatch_);
  expandedSection_ = bare(expandedColumn);
  column()->addWidget(expandedSection_);

  auto* collapsedColumn = new QVBoxLayout;
  collapsedColumn->setSpacing(12);
  summaryRows_ = std::make_unique<ZQFanTemperatureRows>(collapsedColumn, 0, rowStyle);
  waiting_ = new ZQToolText(QString(), ZQToolTheme::font(11), ZQToolForeground::secondary());
  waiting_->setObjectName(QStringLiteral("sensorNote"));
  collapsedColumn->addWidget(waiting_);
  collapsedSection_ = bare(collapsedColumn);
  column()->addWidget(collapsedSection_);

  // The animator's callbacks read `fadeStartedAt_` and the sections. `fade_` is the last member
  // declared and so the first destroyed, while all of these still exist; keep it last.
  fade_ = std::make_unique<ZQFanAnimator>(
      this, fadeFramesPerSecond, [this] { return fadeStartedAt_.has_value(); }, [this] { stepFade(); },
      [this] {
        // A fade that may not go on ends at once.
        if (fadeStartedAt_ && !fade_->allowed()) endFade();
      });

  connect(header_, &QAbstractButton::clicked, this, &ZQFanPopoverSensorCard::flip);
  connect(searchField_, &ZQFanSearchField::edited, this, &ZQFanPopoverSensorCard::setSearch);
  // Must come after all widgets and row sets exist: it fills in their texts and hides the section
  // that is not in use.
  refresh();
}

// Switches without a fade, unlike a click on the header.
void ZQFanPopoverSensorCard::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  refresh();
}

// The search is kept in `source_` and not cleared on collapsing, so the same filter applies when
// the card is expanded again.
void ZQFanPopoverSensorCard::setSearch(const QString& search) {
  source_.search = search;
  refresh();
}

// Defined here because the header only forward-declares ZQFanAnimator, and `unique_ptr` needs the
// complete type to delete it.
ZQFanPopoverSensorCard::~ZQFanPopoverSensorCard() = default;

bool ZQFanPopoverSensorCard::animating() const { return fade_->isRunning(); }

// Ends a fade still running before switching, so that a second quick click starts afresh on the
// other section instead of leaving the first one half transparent.
void ZQFanPopoverSensorCard::flip() {
  endFade();
  expanded_ = !expanded_;
  refresh();
  // Where the card may not move (reduced motion among the rest) the new section just appears.
  fade_->reconcile();
  if (!fade_->allowed()) return;
  // The effect starts at 0 so the new section is not painted at full strength before the first
  // step. The section takes ownership of it.
  auto* effect = new QGraphicsOpacityEffect;
  effect->setOpacity(0);
  (expanded_ ? expandedSection_ : collapsedSection_)->setGraphicsEffect(effect);
  // Set before reconciling, because the animator's condition is that this holds a value.
  fadeStartedAt_ = ZQFanMediaTime();
  fade_->reconcile();
}

void ZQFanPopoverSensorCard::stepFade() {
  if (!fadeStartedAt_) return;
  // Progress as a fraction of the fade: 0.045 s after the start gives 45 / 180 = 0.25, which the
  // easing curve turns into an opacity of 0.125.
  const double t = (ZQFanMediaTime() - *fadeStartedAt_) * 1000 / animationMilliseconds;
  if (!(t < 1)) {
    endFade();
    return;
  }
  QWidget* section = expanded_ ? expandedSection_ : collapsedSection_;
  // `setExpanded()` can change sections during a fade; the section now chosen then has no effect,
  // the cast gives null and the step changes nothing until the time is up.
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(section->graphicsEffect()))
    effect->setOpacity(QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(std::max(t, 0.0)));
}

// Can be called with no fade running. Removing an effect deletes it and brings the section back to
// full opacity; both sections are cleared because `expanded_` may have changed since the fade
// began.
void ZQFanPopoverSensorCard::endFade() {
  fadeStartedAt_.reset();
  expandedSection_->setGraphicsEffect(nullptr);
  collapsedSection_->setGraphicsEffect(nullptr);
  fade_->reconcile();
}

void ZQFanPopoverSensorCard::sync(const std::vector<ZQTemperatureReading>& readings, bool fahrenheit) {
  source_.readings = readings;
  source_.fahrenheit = fahrenheit;
  refresh();
}

// Only the rows of the section in use are updated. The other section's rows may be out of date
// while hidden, which is why every change of `expanded_` must be followed by a refresh.
void ZQFanPopoverSensorCard::refresh() {
  const ZQFanSensorListModel list = source_.list();
  header_->set(expanded_, list);
  searchField_->setTexts(list.searchPlaceholder, list.clearSearch);
  searchField_->setText(source_.search);
  zqShowInPanel(expandedSection_, expanded_);
  zqShowInPanel(collapsedSection_, !expanded_);
  if (expanded_) {
    groupRows_->show(list.rows);
    noMatch_->setText(lookup("没有匹配的传感器"));
    zqShowInPanel(noMatch_, !list.matches);
  } else {
    std::vector<ZQFanTemperatureRows::Entry> entries;
    // The summary is built from all readings, so the search does not narrow it. Heat is judged on
    // the Celsius value whatever unit is displayed.
    for (const auto& [group, celsius] : ZQFanPanelPresenters::collapsedSummary(source_.readings))
      entries.push_back({false, QString::fromStdString(group.title()),
                         ZQFanPanelPresenters::temperatureText(celsius, source_.fahrenheit),
                         ZQFanPanelPresenters::temperatureHot(celsius)});
    summaryRows_->show(entries);
    waiting_->setText(lookup("等待温度读数…"));
    zqShowInPanel(waiting_, source_.readings.empty());
  }
}
