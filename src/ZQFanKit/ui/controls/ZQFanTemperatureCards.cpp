/*
 * Builds the two temperature cards, the popover's and the window's, and the text rows in which
 * both list their readings. New readings, a typed search or a changed expansion are stored first;
 * refresh() then rewrites the texts, filters the readings and passes entries to
 * ZQFanTemperatureRows::show(), which reuses the row widgets it has. The popover card swaps a
 * short summary for a searchable list, and a click on its header fades the new section in. The
 * window card announces a chosen unit by signal and shows it once sync() brings it back.
 */
#include "ZQFanTemperatureCards.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QEasingCurve>
#include <QVBoxLayout>

#include <algorithm>

#include "ZQFanLocalization.h"
#include "ZQFanViewKit.h"
#include "ZQFanMediaClock.h"
#include "ZQFanMotion.h"
#include "ZQFanPanelPresenters.h"
#include "ZQToolAccessible.h"
#include "ZQToolEnvironment.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {

using ZQFanViewKit::lookup;
QString qtext(const std::string& text) { return QString::fromStdString(text); }

// Space above and below a reading. heightForWidth() and paintEvent() both apply it and have to
// agree, or text is cut off.
constexpr int rowPadding = 2;
// The popover's rows space name, spacer (at least 8) and value 10 apart; the window's keep 10.
constexpr int menuNameValueGap = 10 + 8 + 10;
constexpr int windowNameValueGap = 10;

// Titles and rows of the groups of `readings`, as a list shows them.
std::vector<ZQFanTemperatureRows::Entry> groupEntries(const std::vector<ZQTemperatureReading>& readings, bool fahrenheit) {
  // A title entry comes before the readings of its group. It has no value and is not hot, and the
  // rows go by its `title` flag for font, padding and width.
  std::vector<ZQFanTemperatureRows::Entry> entries;
  for (const auto& group : ZQFanPanelPresenters::groupTemperatures(readings)) {
    entries.push_back({true, qtext(group.group.title()), {}, false});
    for (const auto& reading : group.readings)
      entries.push_back({false, qtext(reading.localizedName()), ZQFanPanelPresenters::temperatureText(reading.celsius, fahrenheit),
                         ZQFanPanelPresenters::temperatureHot(reading.celsius)});
  }
  return entries;
}

// A list takes the search as it is typed.
template <class Card>
void followSearch(Card* card, ZQFanSearchField* field) {
  // The card is the context object of the connection, so the connection ends with the card and the
  // lambda cannot run on a deleted one.
  QObject::connect(field, &ZQFanSearchField::edited, card, [card](const QString& text) { card->setSearch(text); });
}

using ZQFanViewKit::bare;

// A reading's row is one element reading the name and the value together, unless its list keeps them
// apart: then the row lists them as two texts. A group title is one text.
class TemperatureRowAccessible : public ZQToolAccessibleParts {
 public:
  explicit TemperatureRowAccessible(ZQFanTemperatureRow* row) : ZQToolAccessibleParts(row) {}

  QAccessible::Role role() const override { return apart() ? QAccessible::Grouping : QAccessible::StaticText; }
  QString text(QAccessible::Text t) const override {
    // Where the parts carry name and value, the row itself has no name; otherwise the same text
    // would be read twice.
    if (t == QAccessible::Name && apart()) return {};
    return ZQToolAccessibleParts::text(t);
  }
  int partCount() const override { return apart() ? 2 : 0; }
  // Part 0 is the name and part 1 the value. Both report the rectangle of the whole row, not the
  // place where their text is painted.
  std::optional<ZQToolPaintedPart> part(int index) const override {
    if (index < 0 || index >= partCount()) return std::nullopt;
    const auto& entry = row()->entry();
    ZQToolPaintedPart p;
    p.name = index == 0 ? entry.name : entry.value;
    p.rect = row()->rect();
    return p;
  }

 private:
  ZQFanTemperatureRow* row() const { return static_cast<ZQFanTemperatureRow*>(widget()); }
  bool apart() const {
    // A group title has no value to separate, so it stays a single text even in a list that keeps
    // the two apart.
    return row()->style().reading == ZQFanTemperatureRows::Reading::apart && !row()->entry().title;
  }
};

}  // namespace

// --- Rows ----------------------------------------------------------------------------------------

ZQFanTemperatureRow::ZQFanTemperatureRow(const ZQFanTemperatureRows::Style& style, QWidget* parent)
    : QWidget(parent), style_(style) {
  ZQToolAccessible::install<ZQFanTemperatureRow, TemperatureRowAccessible>();
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The height depends on the width only where long names wrap. With middle elision a name keeps
  // to one line.
  policy.setHeightForWidth(!style.middleElision);
  setSizePolicy(policy);
}

void ZQFanTemperatureRow::set(const ZQFanTemperatureRows::Entry& entry) {
  // `hot` is left out because it changes the colour alone: such a change needs a repaint but no
  // new layout.
  const bool sameSize = entry.title == entry_.title && entry.name == entry_.name && entry.value == entry_.value;
  entry_ = entry;
  setAccessibleName(entry.title ? entry.name : entry.name + QLatin1Char(' ') + entry.value);
  if (!sameSize) updateGeometry();
  update();
}

QFont ZQFanTemperatureRow::nameFont() const {
  return entry_.title ? ZQToolTheme::font(10, QFont::DemiBold) : ZQToolTheme::font(11);
}

QFont ZQFanTemperatureRow::valueFont() const { return ZQToolTheme::font(style_.valueSize, QFont::Medium); }

int ZQFanTemperatureRow::valueWidth() const {
  // One pixel is added to the measured text as slack; sizeHint() does the same for the name.
  return entry_.title ? 0 : QFontMetrics(valueFont()).horizontalAdvance(entry_.value) + 1;
}

// Gives the width left for the name, in left-to-right terms. At a width of 200 with a value of 40
// and a gap of 10 the name gets 150; a title gets all 200. The height is 0 because the callers
// supply their own.
QRect ZQFanTemperatureRow::nameRect(int width) const {
  const int gap = entry_.title ? 0 : style_.nameValueGap;
  return QRect(0, 0, std::max(0, width - valueWidth() - gap), 0);
}

bool ZQFanTemperatureRow::hasHeightForWidth() const { return !style_.middleElision; }

// A reading is as high as the taller of its name and its value, plus the padding. A name wrapped
// to 28 beside a value of 15 gives 2 + 28 + 2 = 32. A title has its own top padding and none
// below.
int ZQFanTemperatureRow::heightForWidth(int width) const {
  const int top = entry_.title ? style_.titleTopPadding : rowPadding;
  const int bottom = entry_.title ? 0 : rowPadding;
  const QFontMetrics name(nameFont());
  int height = name.height();
  // The rectangle is made 65536 high so that the width alone decides where the name wraps.
  if (!style_.middleElision && !entry_.title)
    height = name.boundingRect(nameRect(width).adjusted(0, 0, 0, 1 << 16), Qt::TextWordWrap, entry_.name).height();
  if (!entry_.title) height = std::max(height, QFontMetrics(valueFont()).height());
  return top + height + bottom;
}

QSize ZQFanTemperatureRow::sizeHint() const {
  // With this width nameRect() gives a reading's name its full length plus the spare pixel, so it
  // fits on one line.
  const int width = QFontMetrics(nameFont()).horizontalAdvance(entry_.name) + 1 + style_.nameValueGap + valueWidth();
  return {width, heightForWidth(width)};
}

QSize ZQFanTemperatureRow::minimumSizeHint() const {
  // Leaves 20 pixels for the name beside the full value; the value itself is never shortened, the
  // name is elided or wrapped.
  return {valueWidth() + style_.nameValueGap + 20, heightForWidth(valueWidth() + style_.nameValueGap + 20)};
}

void ZQFanTemperatureRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int top = entry_.title ? style_.titleTopPadding : rowPadding;
  const QRect content = rect().adjusted(0, top, 0, entry_.title ? 0 : -rowPadding);
  const Qt::LayoutDirection direction = layoutDirection();
  if (entry_.title) {
    painter.setFont(nameFont());
    painter.setPen(style_.blueTitles ? ZQToolTheme::blue() : ZQToolTheme::secondary(this));
    zqDrawText(painter, content, Qt::AlignLeading | Qt::AlignVCenter, entry_.name, direction);
    return;
  }
  // The name's place is worked out from left to right and then mirrored inside the content. With a
  // content width of 200 and a name of 150, it starts at 0, or at 50 when the layout runs right to
  // left.
  const QRect logicalName(content.left(), content.top(), nameRect(width()).width(), content.height());
  const QRect name = QStyle::visualRect(direction, content, logicalName);
  painter.setFont(nameFont());
  painter.setPen(ZQToolTheme::ink(this));
  if (style_.middleElision) {
    const QString shown = QFontMetrics(nameFont()).elidedText(entry_.name, Qt::ElideMiddle, name.width());
    zqDrawText(painter, name, Qt::AlignLeading | Qt::AlignVCenter, shown, direction);
  } else {
    zqDrawText(painter, name, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextWordWrap, entry_.name, direction);
  }
  painter.setFont(valueFont());
  painter.setPen(entry_.hot ? ZQFanPanelColor::orange(this) : ZQToolTheme::ink(this));
  // The value may use the whole content rectangle: it is aligned to the trailing end, and
  // nameRect() has kept that part and the gap free of the name.
  zqDrawText(painter, content, Qt::AlignTrailing | Qt::AlignVCenter, entry_.value, direction);
}

ZQFanTemperatureRows::ZQFanTemperatureRows(QVBoxLayout* column, int firstIndex, Style style)
    : column_(column), firstIndex_(firstIndex), style_(style) {}

void ZQFanTemperatureRows::show(const std::vector<Entry>& entries) {
  // Surplus rows are taken from the end, so the remaining ones keep their places in the column.
  // Deleting a widget also removes it from its layout.
  while (rows_.size() > entries.size()) {
    delete rows_.back();
    rows_.pop_back();
  }
  while (rows_.size() < entries.size()) {
    auto* row = new ZQFanTemperatureRow(style_);
    // The rows form one unbroken run in the column: with a first index of 3, the third row goes to
    // position 5. Widgets that follow the run are pushed down.
    column_->insertWidget(firstIndex_ + int(rows_.size()), row);
    rows_.push_back(row);
  }
  // Kept rows are overwritten as well, since a row is tied to its position and not to a particular
  // sensor.
  for (std::size_t i = 0; i < entries.size(); ++i) rows_[i]->set(entries[i]);
}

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
    row->addWidget(count, 0, Qt::AlignVCenter);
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
  // Texts are looked up again on each call, so a refresh is enough to bring them into the current
  // language. `readings` is the full number of sensors, whatever the search leaves.
  void set(bool expanded, int readings) {
    title->setText(lookup("温度传感器"));
    count->setText(QString::number(readings));
    toggle->setText(lookup(expanded ? "收起" : "查看全部"));
    const QString symbol = expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
    chevron->setSymbol(symbol);
    chevron->setProperty("symbol", symbol);
    // The button is described by what a click will do, since its child texts show the state in
    // separate pieces.
    setAccessibleName(lookup(expanded ? "收起温度传感器" : "展开全部温度传感器"));
  }
  ZQToolText* title;
  ZQToolText* count;
  ZQToolText* toggle;
  ZQToolLabel* chevron;

 protected:
  // The texts and the symbol are child widgets that paint themselves; the button adds no more than
  // the focus ring.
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
  auto* groups = new QVBoxLayout;
  groups->setSpacing(7);
  expandedColumn->addWidget(bare(groups));
  groupRows_ = std::make_unique<ZQFanTemperatureRows>(groups, 0, ZQFanTemperatureRows::Style{6, true, true, 11, menuNameValueGap});
  noMatch_ = new ZQToolText(QString(), ZQToolTheme::font(11), ZQToolForeground::secondary());
  expandedColumn->addWidget(noMatch_);
  // Both sections exist for the card's whole life and refresh() shows one of them. The header and
  // the section shown share the card's column.
  expandedSection_ = bare(expandedColumn);
  column()->addWidget(expandedSection_);

  auto* collapsedColumn = new QVBoxLayout;
  collapsedColumn->setSpacing(12);
  summaryRows_ = std::make_unique<ZQFanTemperatureRows>(collapsedColumn, 0, ZQFanTemperatureRows::Style{6, true, true, 11, menuNameValueGap});
  waiting_ = new ZQToolText(QString(), ZQToolTheme::font(11), ZQToolForeground::secondary());
  collapsedColumn->addWidget(waiting_);
  collapsedSection_ = bare(collapsedColumn);
  column()->addWidget(collapsedSection_);

  // The last callback tests fadeStartedAt_ before it uses fade_, which is still null while the
  // animator is being made.
  fade_ = std::make_unique<ZQFanAnimator>(
      this, fadeFramesPerSecond, [this] { return fadeStartedAt_.has_value(); }, [this] { stepFade(); },
      [this] {
        // A fade that may not go on ends at once.
        if (fadeStartedAt_ && !fade_->allowed()) endFade();
      });

  connect(header_, &QAbstractButton::clicked, this, &ZQFanPopoverSensorCard::flip);
  followSearch(this, searchField_);
  // Has to come last: it writes to the header, both sections and the rows created above.
  refresh();
}

void ZQFanPopoverSensorCard::setExpanded(bool expanded) {
  // Sets the state without a fade; the header's click goes through flip() instead.
  if (expanded == expanded_) return;
  expanded_ = expanded;
  refresh();
}

void ZQFanPopoverSensorCard::setSearch(const QString& search) {
  // The search is kept while the card is collapsed and applies again when it is opened.
  search_ = search;
  refresh();
}

ZQFanPopoverSensorCard::~ZQFanPopoverSensorCard() = default;

bool ZQFanPopoverSensorCard::animating() const { return fade_->isRunning(); }

void ZQFanPopoverSensorCard::flip() {
  // Ends a fade still under way while its section is known, so a quick second click does not leave
  // that section half transparent.
  endFade();
  expanded_ = !expanded_;
  refresh();
  // Where the card may not move (reduced motion among the rest) the new section just appears.
  fade_->reconcile();
  if (!fade_->allowed()) return;
  // The effect starts at 0 and goes on the section refresh() has just shown; the other one is
  // already hidden, so nothing fades out. The widget takes ownership of the effect.
  auto* effect = new QGraphicsOpacityEffect;
  effect->setOpacity(0);
  (expanded_ ? expandedSection_ : collapsedSection_)->setGraphicsEffect(effect);
  // Set before reconcile(), because the animator takes a present start time as the sign that
  // frames are wanted.
  fadeStartedAt_ = ZQFanMediaTime();
  fade_->reconcile();
}

void ZQFanPopoverSensorCard::stepFade() {
  if (!fadeStartedAt_) return;
  const double t = (ZQFanMediaTime() - *fadeStartedAt_) * 1000 / animationMilliseconds;
  // Written as a negation so that a progress that is not a number also ends the fade.
  if (!(t < 1)) {
    endFade();
    return;
  }
  QWidget* section = expanded_ ? expandedSection_ : collapsedSection_;
  // The easing is slow at both ends: a quarter of the way through the opacity is 0.125, at half
  // time 0.5. A clock that runs backwards counts as the start.
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(section->graphicsEffect()))
    effect->setOpacity(QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(std::max(t, 0.0)));
}

void ZQFanPopoverSensorCard::endFade() {
  // Cleared before reconcile(), so the animator sees no fade to continue and its callback does not
  // come back here.
  fadeStartedAt_.reset();
  // Removing an effect deletes it and lets the section paint directly again. Both sections are
  // cleared, whichever of them was fading.
  expandedSection_->setGraphicsEffect(nullptr);
  collapsedSection_->setGraphicsEffect(nullptr);
  fade_->reconcile();
}

void ZQFanPopoverSensorCard::sync(const std::vector<ZQTemperatureReading>& readings, bool fahrenheit) {
  // Copies are kept so that a search or a flip can rebuild the lists without the caller supplying
  // the readings again.
  readings_ = readings;
  fahrenheit_ = fahrenheit;
  refresh();
}

void ZQFanPopoverSensorCard::refresh() {
  const auto& readings = readings_;
  const bool fahrenheit = fahrenheit_;
  header_->set(expanded_, int(readings.size()));
  searchField_->setTexts(lookup("搜索传感器"), lookup("清除传感器搜索"));
  searchField_->setText(search_);
  zqShowInPanel(expandedSection_, expanded_);
  zqShowInPanel(collapsedSection_, !expanded_);
  // The hidden section is not filled and may hold old rows; setExpanded() and flip() refresh after
  // switching, so it is current when it appears.
  if (expanded_) {
    const auto filtered = ZQFanPanelPresenters::filterTemperatures(readings, search_);
    groupRows_->show(groupEntries(filtered, fahrenheit));
    noMatch_->setText(lookup("没有匹配的传感器"));
    zqShowInPanel(noMatch_, filtered.empty());
  } else {
    std::vector<ZQFanTemperatureRows::Entry> entries;
    // The collapsed card has one row per summary entry, titled with the group instead of a sensor.
    // The search has no part in it.
    for (const auto& [group, celsius] : ZQFanPanelPresenters::collapsedSummary(readings))
      entries.push_back({false, qtext(group.title()), ZQFanPanelPresenters::temperatureText(celsius, fahrenheit),
                         ZQFanPanelPresenters::temperatureHot(celsius)});
    summaryRows_->show(entries);
    waiting_->setText(lookup("等待温度读数…"));
    zqShowInPanel(waiting_, readings.empty());
  }
}

QString ZQFanPopoverSensorCard::note() const {
  const ZQToolText* note = expanded_ ? noMatch_ : waiting_;
  // isHidden() reports the note's own state, so the answer does not depend on whether the panel is
  // on screen.
  return note->isHidden() ? QString() : note->text();
}

QAbstractButton* ZQFanPopoverSensorCard::header() const { return header_; }

QString ZQFanPopoverSensorCard::countText() const { return header_->count->text(); }

// --- Window temperature card ---------------------------------------------------------------------

ZQFanWindowTemperatureCard::ZQFanWindowTemperatureCard(ZQToolPickerBase::LabelFactory labelContent, QWidget* parent)
    : ZQToolCard(18, new QWidget, parent) {
  setObjectName(QStringLiteral("temperatureCard"));
  column_ = new QVBoxLayout(content());
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(14);

  header_ = new QHBoxLayout;
  const QFont heading = ZQToolTheme::font(13, QFont::DemiBold);
  title_ = new ZQToolText(QString(), heading, ZQToolForeground::primary(), ZQToolText::Wrap::none);
  header_->addWidget(zqFanSymbolText(QStringLiteral("thermometer.medium"), title_, heading, ZQToolForeground::primary()));
  count_ = new ZQToolText(QString(), ZQToolTheme::font(10), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  header_->addWidget(count_, 0, Qt::AlignVCenter);
  header_->addStretch(1);
  column_->addWidget(bare(header_));

  searchField_ = new ZQFanSearchField(ZQFanSearchField::Kind::window);
  column_->addWidget(searchField_);
  empty_ = new ZQToolText(QString(), ZQToolTheme::font(11), ZQToolForeground::secondary());
  auto* emptyColumn = new QVBoxLayout;
  emptyColumn->addWidget(empty_);
  emptyBox_ = bare(emptyColumn);
  emptyColumn->setContentsMargins(0, 12, 0, 12);
  column_->addWidget(emptyBox_);
  // The rows start at position 3, after the header, the search field and the empty note. A widget
  // added before them in the column requires a new index here.
  rows_ = std::make_unique<ZQFanTemperatureRows>(
      column_, 3, ZQFanTemperatureRows::Style{4, false, false, 12, windowNameValueGap, ZQFanTemperatureRows::Reading::apart});

  // The picker reads fahrenheit_, but a choice only emits the signal. The stored unit changes in
  // sync(), so a choice the owner does not pass back leaves the card as it was.
  picker_ = new ZQToolPicker<bool>(
      QString(),
      ZQToolBinding<bool>{[this] { return fahrenheit_; },
                          [this](const bool& fahrenheit) { emit fahrenheitChosen(fahrenheit); }},
      {}, 120, std::move(labelContent));
  picker_->setObjectName(QStringLiteral("unitPicker"));
  header_->addWidget(picker_, 0, Qt::AlignVCenter);

  followSearch(this, searchField_);
  refresh();
}

void ZQFanWindowTemperatureCard::retranslatePicker() {
  // The options are rebuilt only after the localization revision has moved on, although refresh()
  // calls this each time.
  if (pickerRevision_ == ZQFanLocalization::revision()) return;
  pickerRevision_ = ZQFanLocalization::revision();
  picker_->setLabel(lookup("温度单位"));
  // The value of an option is the Fahrenheit flag itself: false for Celsius, true for Fahrenheit.
  picker_->setOptions({ZQToolOption<bool>(lookup("摄氏度 °C"), false), ZQToolOption<bool>(lookup("华氏度 °F"), true)});
}

void ZQFanWindowTemperatureCard::setSearch(const QString& search) {
  search_ = search;
  refresh();
}

void ZQFanWindowTemperatureCard::sync(const std::vector<ZQTemperatureReading>& readings, bool fahrenheit) {
  readings_ = readings;
  fahrenheit_ = fahrenheit;
  refresh();
}

void ZQFanWindowTemperatureCard::refresh() {
  const auto& readings = readings_;
  const bool fahrenheit = fahrenheit_;
  // Comes before the picker's refresh, so that the current unit is matched against options in the
  // current language.
  retranslatePicker();
  picker_->refresh();
  picker_->setToolTip(lookup(fahrenheit ? "华氏度 °F" : "摄氏度 °C"));
  title_->setText(lookup("温度传感器"));
  // Counts the unfiltered readings, so the number stays the same while a search shortens the list.
  count_->setText(QString::number(readings.size()));
  searchField_->setTexts(lookup("搜索传感器"), lookup("清除传感器搜索"));
  searchField_->setText(search_);
  const auto filtered = ZQFanPanelPresenters::filterTemperatures(readings, search_);
  // The text depends on the search, so it is set again even when the box stays visible.
  empty_->setText(ZQFanPanelPresenters::windowTemperaturesEmptyText(search_));
  zqShowInPanel(emptyBox_, filtered.empty());
  rows_->show(groupEntries(filtered, fahrenheit));
}

// Asks the box, not the text inside it: refresh() hides the box, and isHidden() on the child would
// not reflect that.
QString ZQFanWindowTemperatureCard::emptyText() const { return emptyBox_->isHidden() ? QString() : empty_->text(); }
QString ZQFanWindowTemperatureCard::countText() const { return count_->text(); }
