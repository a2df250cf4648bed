/*
 * Assembles the popover's two pages, the dashboard and the settings, and keeps them in step with
 * the service and the preferences. The pages are built once; after that `sync` reads the sources,
 * derives one page model and hands its parts to the child widgets, while `retranslate` renews the
 * texts that depend on the language alone. User actions run the other way: child signals lead to
 * service tasks, preference edits or the shared `showingSettings_` flag, whose change switches the
 * page. The referenced service, preferences and flag must outlive the view.
 */
#include "ZQFanMenuView.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "NSPopover.h"
#include "ZQFanCommand.h"
#include "ZQFanLanguageEvents.h"
#include "ZQFanPageSources.h"
#include "ZQFanLocalization.h"
#include "ZQFanViewKit.h"
#include "ZQFanPopoverFanCard.h"
#include "ZQFanPopoverCardsFooterAlert.h"
#include "ZQFanPopoverSettingsCards.h"
#include "ZQFanModeTabs.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQFanPanelPresenters.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanService.h"
#include "ZQFanStringTable.h"
#include "ZQFanPopoverSensorCard.h"
#include "ZQToolAccessible.h"
#include "ZQToolEnvironment.h"
#include "ZQToolKeyboard.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"
#include "ZQFanPanelColor.h"

namespace {

using ZQFanViewKit::lookup;
using ZQFanViewKit::column;
using ZQFanViewKit::row;

// A vertical scroll view over `content`, on no background of its own.
QScrollArea* scrollView(QWidget* content, const QString& name) {
  auto* scroll = new ZQToolScrollArea(content);
  scroll->setObjectName(name);
  scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return scroll;
}

// A tile is one text: its title, caption, value and unit read together.
class TileAccessible : public QAccessibleWidget {
 public:
  explicit TileAccessible(ZQFanPopoverTemperatureTile* tile) : QAccessibleWidget(tile, QAccessible::StaticText) {}
  QString text(QAccessible::Text t) const override {
    // The name is put together at each request, so it follows the tile's current value and
    // language without being stored. The cast relies on the constructor, which accepts only a
    // temperature tile.
    if (t == QAccessible::Name) return static_cast<ZQFanPopoverTemperatureTile*>(widget())->spokenText();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    ZQToolAccessible::markOffscreen(widget(), s);
    return s;
  }
  // These three overrides belong together: they hide the labels inside the tile, which
  // `QAccessibleWidget` would otherwise list as children, so that the same texts would be offered
  // once as the tile's name and again one by one.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

}  // namespace

void ZQBoolState::set(bool value) {
  // Setting the value it already has emits nothing. A real change is stored before the signal goes
  // out, because a slot such as `syncPage` reads `value()` again instead of using the argument.
  if (value == value_) return;
  value_ = value;
  emit changed(value);
}

// --- Temperature tile ----------------------------------------------------------------------------

ZQFanPopoverTemperatureTile::ZQFanPopoverTemperatureTile(const QString& title, const QString& symbol, Look look,
                                                   QWidget* parent)
    : QWidget(parent), prominent_(look == Look::prominent), title_(title) {
  ZQToolAccessible::install<ZQFanPopoverTemperatureTile, TileAccessible>();
  setObjectName(QStringLiteral("temperatureTile:%1").arg(title));
  // The look is fixed at construction, so the inks are chosen once: white shades for the gradient,
  // the primary foreground for the plain card. Caption, value and unit start empty; `retranslate`
  // fills the first, `sync` the other two.
  const ZQToolForeground ink = prominent_ ? ZQToolForeground::color(Qt::white) : ZQToolForeground::primary();
  const ZQToolForeground faded = prominent_ ? ZQToolForeground::color(Qt::white, 0.7) : ZQToolForeground::primary(0.7);
  const ZQToolForeground unit = prominent_ ? ZQToolForeground::color(Qt::white, 0.75) : ZQToolForeground::primary(0.75);
  auto* layout = column(this, 8, QMargins(14, 14, 14, 14));
  auto* header = new QHBoxLayout;
  auto* label = new ZQToolLabel(symbol, title, ZQToolTheme::font(10, QFont::DemiBold), ink);
  label->setProperty("symbol", symbol);
  header->addWidget(label, 0, Qt::AlignVCenter);
  header->addStretch(1);
  caption_ = new ZQToolText(QString(), ZQToolTheme::font(9), faded, ZQToolText::Wrap::none);
  caption_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  header->addWidget(caption_, 0, Qt::AlignVCenter);
  layout->addLayout(header);
  auto* values = new QHBoxLayout;
  values->setSpacing(3);
  value_ = new ZQToolText(QString(), ZQToolTheme::font(29, QFont::DemiBold), ink, ZQToolText::Wrap::none);
  unit_ = new ZQToolText(QString(), ZQToolTheme::font(12, QFont::Medium), unit, ZQToolText::Wrap::none);
  value_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  unit_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The unit sits on the value's baseline.
  unit_->setContentsMargins(0, 0, 0, QFontMetrics(value_->font()).descent() - QFontMetrics(unit_->font()).descent());
  values->addWidget(value_, 0, Qt::AlignBottom);
  values->addWidget(unit_, 0, Qt::AlignBottom);
  values->addStretch(1);
  layout->addLayout(values);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Only the caption depends on the language here. The title stays as it was given to the
// constructor, and the unit is looked up again by `sync`.
void ZQFanPopoverTemperatureTile::retranslate() { caption_->setText(lookup("最高温度")); }

// A missing temperature still goes through `tileValue`, which decides what stands in the value's
// place; the unit follows the setting and is shown either way.
void ZQFanPopoverTemperatureTile::sync(const std::optional<double>& celsius, bool fahrenheit) {
  value_->setText(ZQFanPanelPresenters::tileValue(celsius, fahrenheit));
  unit_->setText(ZQFanStringTable::text(fahrenheit ? "°F" : "°C"));
}

QString ZQFanPopoverTemperatureTile::valueText() const { return value_->text(); }

// Empty parts are skipped so that no stray blanks are spoken: a CPU tile that has had neither
// `retranslate` nor `sync` yields just "CPU".
QString ZQFanPopoverTemperatureTile::spokenText() const {
  QStringList parts;
  for (const QString& part : {title_, caption_->text(), value_->text(), unit_->text()})
    if (!part.isEmpty()) parts.append(part);
  return parts.join(QLatin1Char(' '));
}
QString ZQFanPopoverTemperatureTile::unitText() const { return unit_->text(); }

void ZQFanPopoverTemperatureTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  const QPainterPath shape = zqContinuousRoundedRect(bounds, 16);
  if (prominent_) {
    // From the bottom-leading to the top-trailing corner, mirrored right to left.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QLinearGradient gradient(rtl ? bounds.bottomRight() : bounds.bottomLeft(), rtl ? bounds.topLeft() : bounds.topRight());
    gradient.setColorAt(0, ZQToolTheme::blue());
    gradient.setColorAt(1, QColor::fromRgbF(0.12f, 0.58f, 0.97f));
    painter.fillPath(shape, gradient);
    zqStrokeBorder(painter, bounds, 16, QColor::fromRgbF(1, 1, 1, 0.15f));
  } else {
    painter.fillPath(shape, ZQToolTheme::card(this));
    zqStrokeBorder(painter, bounds, 16, ZQToolTheme::border(this));
  }
}

// --- Settings header dot -------------------------------------------------------------------------

class ZQFanMenuView::StatusDot : public QWidget {
 public:
  StatusDot() {
    setObjectName(QStringLiteral("settingsStatus"));
    setFixedSize(5, 5);
    // Set here because `setError(false)` returns early while `error_` is still false; without this
    // line the property would not exist until the first error.
    setProperty("error", false);
  }
  void setError(bool error) {
    if (error == error_) return;
    error_ = error;
    setProperty("error", error);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(error_ ? ZQFanPanelColor::orange(this) : ZQFanPanelColor::green(this));
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  bool error_ = false;
};

// --- View ----------------------------------------------------------------------------------------

ZQFanMenuView::ZQFanMenuView(ZQFanPreferencesStore& settings, ZQFanService& fans, ZQBoolState& showingSettings,
                             std::function<void()> close, std::function<void()> quit, ZQFanLanguageEvents* language,
                             QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      fans_(fans),
      showingSettings_(showingSettings),
      close_(std::move(close)),
      choice_(ZQFanTabRule::waitsForService, fans.mode()) {
  setObjectName(QStringLiteral("menuView"));
  setFocusPolicy(Qt::ClickFocus);
  ZQToolEnvironment::setEmbedded(this, false);
  auto* root = column(this, 0, QMargins());
  // An empty callback is replaced before it is moved into the alert, so confirming has something
  // to call: by default it ends the application's event loop.
  if (!quit) quit = [] { QCoreApplication::quit(); };
  quitAlert_ = new ZQFanQuitAlert(this, std::move(quit));

  dashboard_ = buildDashboard();
  settingsPage_ = buildSettings();
  root->addWidget(dashboard_);
  root->addWidget(settingsPage_);

  // Both pages must exist by now: `*cards_` is created in `buildDashboard`, and the callbacks
  // reach widgets on either page. The helper also gets the address of `choice_`, which is a member
  // and so stays in place as long as the view does.
  zqFanFollowSources(this, fans_, settings_, language,
                     {.retranslate = [this] { retranslate(); },
                      .sync = [this] { sync(); },
                      .manualChanged = zqFanDrawStoredPercentages(*cards_),
                      .choice = &choice_,
                      .followsVisibility = true});
  connect(&showingSettings_, &ZQBoolState::changed, this, &ZQFanMenuView::syncPage);
  ZQToolEnvironmentWatcher::watchReduceMotion(this, [this](bool) { sync(); });

  // Connecting does not deliver the present state, so each part is brought up to date once by
  // hand. `sync` comes last because `retranslate` leaves alone the texts that depend on readings,
  // such as the tiles' units.
  syncPage();
  retranslate();
  sync();
}

ZQFanMenuView::~ZQFanMenuView() = default;

QWidget* ZQFanMenuView::buildDashboard() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("dashboardPage"));
  auto* layout = column(page, 0, QMargins());

  auto* overview = new QWidget;
  auto* tiles = row(overview, 10, QMargins(16, 16, 16, 14));
  cpu_ = new ZQFanPopoverTemperatureTile(QStringLiteral("CPU"), QStringLiteral("cpu"),
                                      ZQFanPopoverTemperatureTile::Look::prominent);
  gpu_ = new ZQFanPopoverTemperatureTile(QStringLiteral("GPU"), QStringLiteral("square.stack.3d.up"),
                                      ZQFanPopoverTemperatureTile::Look::plain);
  tiles->addWidget(cpu_, 1);
  tiles->addWidget(gpu_, 1);
  layout->addWidget(overview);

  auto* picker = new QWidget;
  auto* pickerLayout = column(picker, 0, QMargins(16, 0, 16, 12));
  tabs_ = new ZQFanModeTabs(
      choice_.choice(), ZQFanModeTabs::Style::menu, ZQFanModeTabs::Motion::glides, ZQFanPanelPresenters::modeTabTexts(),
      [this](ZQFanMode mode) { return model_.tabEnabled(mode); }, [this](ZQFanMode mode) { selectTab(mode); });
  tabs_->setObjectName(QStringLiteral("modeTabs"));
  pickerLayout->addWidget(tabs_);
  layout->addWidget(picker);

  auto* list = new QWidget;
  auto* items = column(list, 12, QMargins(16, 0, 16, 16));
  // Kept as a member because `placeHelperPrompt` moves the prompt within this layout later. The
  // rows below are all created now, and `sync` shows or hides those that depend on the state.
  dashboardItems_ = items;
  banner_ = new ZQFanPopoverErrorBanner;
  items->addWidget(banner_);
  empty_ = new ZQFanPopoverEmptyState(QString(), QString(), QStringLiteral("leaf"));
  items->addWidget(empty_);
  loading_ = new ZQFanLoadingRow(QString(), 10, QMargins(18, 18, 18, 18));
  items->addWidget(loading_);
  dashboardCurve_ = new ZQFanPopoverCurveSettings;
  items->addWidget(dashboardCurve_);
  follow(dashboardCurve_);
  fanList_ = new QWidget;
  // The factory turns a fan id into a wired card. Because the connections are made here, a card
  // created for a fan that turns up later reports its edits to the same two slots as the first
  // ones.
  cards_ = std::make_unique<Cards>(column(fanList_, 12, QMargins()), [this](std::int64_t fanId) {
    auto* card = new ZQFanPopoverFanCard(fanId);
    connect(card->speedCard(), &ZQFanSpeedCard::manualEdited, this, &ZQFanMenuView::manualEdited);
    connect(card->speedCard(), &ZQFanSpeedCard::manualReleased, this, &ZQFanMenuView::manualReleased);
    return card;
  });
  items->addWidget(fanList_);
  prompt_ = new ZQFanPopoverHelperPrompt;
  items->addWidget(prompt_);
  connect(prompt_, &ZQFanHelperPanel::enableRequested, this, &ZQFanMenuView::enableHelper);
  sensors_ = new ZQFanPopoverSensorCard;
  items->addWidget(sensors_);
  // Takes the leftover height, so a short list stays at the top of the scroll area instead of
  // spreading out.
  items->addStretch(1);
  layout->addWidget(scrollView(list, QStringLiteral("dashboard")), 1);

  footer_ = new ZQFanPopoverFooter;
  connect(footer_, &ZQFanPopoverFooter::refreshRequested, this, [this] { zqStartTask(this, fans_.refresh()); });
  // The button only raises the flag. The page changes through `changed` and `syncPage`, the same
  // path that serves a change made by another holder of the flag, and the back button lowers it
  // likewise.
  connect(footer_, &ZQFanPopoverFooter::settingsRequested, this, [this] { showingSettings_.set(true); });
  connect(footer_, &ZQFanPopoverFooter::quitRequested, this, &ZQFanMenuView::confirmQuit);
  layout->addWidget(footer_);
  return page;
}

QWidget* ZQFanMenuView::buildSettings() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("settingsPage"));
  auto* layout = column(page, 0, QMargins());

  auto* header = new QWidget;
  auto* headerRow = row(header, 10, QMargins(16, 14, 16, 14));
  back_ = new ZQFanIconButton(QStringLiteral("chevron.backward"), QString());
  back_->setObjectName(QStringLiteral("settingsBack"));
  connect(back_, &QAbstractButton::clicked, this, [this] { showingSettings_.set(false); });
  headerRow->addWidget(back_, 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(3);
  headerTitle_ = new ZQToolText(QString(), ZQToolTheme::font(16, QFont::Bold), ZQToolForeground::primary(),
                                ZQToolText::Wrap::none);
  titles->addWidget(headerTitle_);
  auto* status = new QHBoxLayout;
  status->setSpacing(5);
  dot_ = new StatusDot;
  status->addWidget(dot_, 0, Qt::AlignVCenter);
  headerDetail_ = new ZQToolText(QString(), ZQToolTheme::font(10), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  status->addWidget(headerDetail_, 1, Qt::AlignVCenter);
  titles->addLayout(status);
  headerRow->addLayout(titles, 1);
  layout->addWidget(header);

  auto* cards = new QWidget;
  auto* stack = column(cards, 14, QMargins(16, 0, 16, 16));
  displaySettings_ = new ZQFanPopoverDisplaySettings;
  connect(displaySettings_, &ZQFanPopoverDisplaySettings::edited, this, &ZQFanMenuView::editPreferences);
  controlSettings_ = new ZQFanPopoverControlSettings;
  connect(controlSettings_, &ZQFanPopoverControlSettings::enableRequested, this, &ZQFanMenuView::enableHelper);
  connect(controlSettings_, &ZQFanPopoverControlSettings::disableRequested, this,
          [this] { zqStartTask(this, fans_.disableHelper()); });
  curveSettings_ = new ZQFanPopoverCurveSettings;
  follow(curveSettings_);
  stack->addWidget(displaySettings_);
  stack->addWidget(controlSettings_);
  stack->addWidget(curveSettings_);
  stack->addStretch(1);
  layout->addWidget(scrollView(cards, QStringLiteral("settings")), 1);
  return page;
}

// The prompt is brought into view only if it is shown: `isVisibleTo(this)` looks at the hidden
// state of the prompt and its parents up to this view, so it does not depend on the popover being
// open.
void ZQFanMenuView::selectTab(ZQFanMode mode) {
  // No mode but the system's can be taken without the control service: the tap leads to the offer.
  if (mode != ZQFanMode::system && fans_.helperStatus() != ZQFanHelperStatus::enabled && prompt_->isVisibleTo(this))
    revealHelperPrompt();
  // The press is passed on in either case; revealing the offer does not replace it. The callback
  // redraws the page from the choice.
  zqFanPressTab(this, fans_, settings_, choice_, mode, [this] { sync(); });
}

// Puts the prompt right after the banner or, normally, after the fan list. It runs in each `sync`,
// so a prompt already in place returns early and the layout is not disturbed by every sample.
void ZQFanMenuView::placeHelperPrompt(bool first) {
  QWidget* after = first ? static_cast<QWidget*>(banner_) : fanList_;
  if (dashboardItems_->indexOf(prompt_) == dashboardItems_->indexOf(after) + 1) return;
  dashboardItems_->removeWidget(prompt_);
  // The index is looked up again after the removal, since taking the prompt out can shift the
  // anchor. With the banner at 0, the prompt at 1 and the fan list at 5, removal moves the list to
  // 4 and the prompt goes in at 5; the old index would give 6, behind the sensor card.
  dashboardItems_->insertWidget(dashboardItems_->indexOf(after) + 1, prompt_);
}

void ZQFanMenuView::revealHelperPrompt() {
  ZQToolKeyboard::reveal(prompt_);
  // The panel is scrolled to in any case, but the focus moves only to a button that can be
  // pressed; otherwise it stays where it was.
  if (prompt_->button()->isEnabled()) prompt_->button()->setFocus(Qt::TabFocusReason);
}

// Shared by the curve cards of both pages, so an edit or an apply does the same from either. Edits
// only change the preferences; it takes an apply to select the custom mode.
void ZQFanMenuView::follow(ZQFanPopoverCurveSettings* card) {
  connect(card, &ZQFanPopoverCurveSettings::edited, this, &ZQFanMenuView::editPreferences);
  connect(card, &ZQFanPopoverCurveSettings::applyRequested, this, [this] {
    zqFanSelectMode(this, fans_, settings_, choice_, ZQFanMode::custom, [this] { sync(); });
  });
}

void ZQFanMenuView::editPreferences(const ZQFanPreferencesEdit& edit) { settings_.editPreferences(edit); }

void ZQFanMenuView::enableHelper() { zqStartTask(this, fans_.enableHelper()); }

void ZQFanMenuView::retranslate() {
  ZQFanLanguageEvents::apply(this);
  // The popover that hosts the view is named by this title.
  setWindowTitle(lookup("风扇与温度"));
  cpu_->retranslate();
  gpu_->retranslate();
  tabs_->setTexts(ZQFanPanelPresenters::modeTabTexts());
  empty_->setTexts(lookup("这台 Mac 没有内置风扇"), lookup("仍可实时查看温度。"));
  loading_->setText(lookup("正在读取风扇…"));
  dashboardCurve_->retranslate();
  footer_->retranslate();
  back_->setTitle(lookup("返回风扇面板"));
  headerTitle_->setText(lookup("偏好设置"));
  headerDetail_->setText(lookup("显示与风扇控制"));
  displaySettings_->retranslate();
  controlSettings_->retranslate();
  curveSettings_->retranslate();
}

// Both visibilities come from one flag, so the pages exclude each other. The hidden page keeps its
// widgets and is still updated by `sync`, which is why a switch needs no redraw of its contents.
void ZQFanMenuView::syncPage() {
  const bool settingsShown = showingSettings_.value();
  dashboard_->setVisible(!settingsShown);
  settingsPage_->setVisible(settingsShown);
}

void ZQFanMenuView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a window is restored,
  // and do not count as a new appearance. On a real one the choice is matched with the service's
  // mode, and the page is redrawn only if `appear` asks for it.
  if (!event->spontaneous()) {
    if (choice_.appear(fans_.mode())) sync();
    // Gives the view the focus when nothing in the window has it, so that Escape reaches
    // `keyPressEvent`; a child that already holds the focus keeps it.
    if (!window()->focusWidget()) setFocus(Qt::OtherFocusReason);
  }
}

bool ZQFanMenuView::focusNextPrevChild(bool next) { return ZQToolKeyboard::focusNext(this, next); }

void ZQFanMenuView::sync() {
  // The sources are read once and every widget below draws from that one reading, so the tiles,
  // tabs, cards and settings cannot show different moments. Reading them again further down would
  // break this.
  const ZQFanPageSources sources = zqFanReadSources(fans_, settings_, choice_.choice(), zqFanMayMove(this));
  model_ = zqFanPageModel(sources, choice_.rule());
  const ZQFanPageModel& model = model_;
  const ZQFanSnapshot& snapshot = sources.snapshot;
  const ZQFanPreferences& preferences = sources.preferences;

  cpu_->sync(model.hottestCPU, model.fahrenheit);
  gpu_->sync(model.hottestGPU, model.fahrenheit);
  sensors_->sync(model.temperatures, model.fahrenheit);
  tabs_->setSelection(model.choice);
  tabs_->refreshEnabled();

  banner_->setError(model.error);
  zqShowInPanel(empty_, model.stateRow == ZQFanPanelPresenters::StateRow::noFans);
  zqShowInPanel(loading_, model.stateRow == ZQFanPanelPresenters::StateRow::loading);
  dashboardCurve_->sync(preferences.curve, model.fahrenheit, snapshot, sources.inForce, model.applyEnabled);
  zqShowInPanel(dashboardCurve_, model.curveShown);
  // The cards are drawn before `empty()` is asked, so the list's visibility follows this model's
  // fans and not those of the previous pass.
  zqFanDrawFanCards(*cards_, model.fans);
  zqShowInPanel(fanList_, !cards_->empty());
  prompt_->sync(model.helper);
  // A lost registration is the first thing to mend: its offer sits right under the banner, in view.
  placeHelperPrompt(model.helper.registrationLost);
  zqShowInPanel(prompt_, model.helperShown);
  footer_->sync(snapshot.uptime);

  dot_->setError(model.sampleFailed);
  displaySettings_->sync(preferences, snapshot, sources.storeError);
  controlSettings_->sync(model.helper, sources.serviceError);
  // Gets the same arguments as the dashboard's curve card, so the two show the same curve and
  // agree on whether it can be applied.
  curveSettings_->sync(preferences.curve, model.fahrenheit, snapshot, sources.inForce, model.applyEnabled);
}

// Stores the percentage and starts nothing; the selection of manual mode waits for
// `manualReleased`, so a drag with many steps leads to one task instead of one per step.
void ZQFanMenuView::manualEdited(std::int64_t fanId, double percent) { fans_.setManualPercentage(fanId, percent); }

void ZQFanMenuView::manualReleased() {
  // The curve is read when the selection starts, as stored; the service normalizes it.
  zqStartTask(this, fans_.select(ZQFanMode::manual, settings_.preferences().curve));
}

void ZQFanMenuView::confirmQuit() {
  // A second request while the alert is open is ignored, so repeated presses do not open it again.
  if (!quitAlert_->isOpen()) quitAlert_->open();
}

void ZQFanMenuView::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), ZQToolTheme::background(this)); }

void ZQFanMenuView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // The callback may be empty, yet Escape is accepted either way and does not travel on to a
    // parent widget. Other keys go to the base class, which leaves them unaccepted for the parent.
    if (close_) close_();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void zqFollowPopoverVisibility(NSPopover& popover, QWidget* panel) {
  // The current state is copied first, since the connection alone would tell the panel nothing
  // until the next signal. With the panel as the context object, Qt drops the connection when the
  // panel is destroyed, so the captured pointer is not used after that.
  ZQToolEnvironment::setVisible(panel, popover.isShown());
  QObject::connect(&popover, &NSPopover::shownChanged, panel,
                   [panel](bool shown) { ZQToolEnvironment::setVisible(panel, shown); });
}
