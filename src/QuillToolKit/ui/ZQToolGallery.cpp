// zq-toolkit-gallery: renders every tool kit component, light and dark, left-to-right and
// right-to-left, to PNG files, so people can look at them.
//
//   zq-toolkit-gallery [output-folder]      (default: ./toolkit-gallery)
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise. Window frames are remembered
// in a temporary defaults folder, so the gallery leaves the user's own defaults alone.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <memory>

#include "ZQJSONCoding.h"
#include "ZQSymbolImage.h"
#include "ZQToolUI.h"
#include "ZQProcessOutput.h"

// The array is declared without a length, so its byte count comes as a separate symbol.
extern const unsigned char zqToolGallerySamples[];
extern const std::size_t zqToolGallerySamples_size;

namespace {

// Set by main() before the first sheet is rendered; save() builds its paths from it.
QString outputFolder;

// The sample texts the sheets show (interface texts as the kits' callers pass them) live in
// ZQToolGallerySamples.json, compiled in.
QString sample(const char* name) {
  // Parsed on the first call and kept for the run. The length is passed explicitly, so the bytes
  // need no terminating zero.
  static const ZQJson samples = ZQJSON::parse(std::string(reinterpret_cast<const char*>(zqToolGallerySamples), zqToolGallerySamples_size));
  return QString::fromStdString(samples.at(name).get<std::string>());
}

// Name of the current pass, such as "dark-rtl". main() sets it before building that pass's sheets,
// and save() puts it in the file name, which keeps the four passes from overwriting one another.
QString variant;

// A page: the sheet's components on the page background, 24 apart, inset 24.
class Page : public QWidget {
 public:
  explicit Page(int width) {
    // With the width fixed, height is all that render() has to work out. A 760 page leaves 760 - 2
    // * 24 = 712 for its components.
    setFixedWidth(width);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(20);
  }
  void add(QWidget* widget) { column_->addWidget(widget, 0, zqFlexibleAlignment(widget, Qt::AlignLeading)); }
  void caption(const QString& text) {
    column_->addWidget(new ZQToolText(text, ZQToolTheme::font(11, QFont::Medium), ZQToolForeground::secondary()));
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ZQToolTheme::background(this)); }

 private:
  QVBoxLayout* column_;
};

// The trailing stretch takes the spare width, so the items stay together at the leading edge,
// which is the right one in a right-to-left layout. The layout makes the items children of the
// returned widget, which itself still needs a parent or owner.
QWidget* row(std::initializer_list<QWidget*> items, int spacing = 12) {
  auto* widget = new QWidget;
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* item : items) layout->addWidget(item, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  return widget;
}

// Sheet "card" in the dark right-to-left pass becomes card-dark-rtl.png. A failed write is
// reported on stderr and the run goes on with the next sheet.
void save(const QPixmap& pixmap, const QString& sheet) {
  const QString path = QDir(outputFolder).filePath(sheet + "-" + variant + ".png");
  if (!pixmap.save(path)) std::fprintf(stderr, "zq-toolkit-gallery: cannot write %s\n", qPrintable(path));
}

// Handling one event can post others, such as a layout request that leads to a resize, so a single
// pass may leave work pending.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The widget has to be shown for its layout to run, while WA_DontShowOnScreen keeps it from
// appearing as a window. The first settle() applies the initial layout, the second the corrected
// height, and then the picture is taken. Sheets without a layout have set a fixed size themselves
// and skip the correction.
void render(QWidget* widget, const QString& sheet) {
  widget->setAttribute(Qt::WA_DontShowOnScreen);
  widget->show();
  settle();
  if (widget->layout()) {
    // Wrapped text makes the height depend on the width, so that height is asked for where the
    // layout supports it. The size hint is the lower bound: with 300 for the width and a hint of
    // 340, the sheet becomes 340 high.
    const int height = widget->hasHeightForWidth() ? widget->heightForWidth(widget->width()) : widget->sizeHint().height();
    widget->resize(widget->width(), std::max(height, widget->sizeHint().height()));
  }
  settle();
  save(widget->grab(), sheet);
}

// Every symbol of the registry, with its name.
class SymbolSheet : public QWidget {
 public:
  // Rounds the number of rows up: 13 names give (13 + 5) / 6 = 3 rows, so 720 by 3 * 120 + 16 =
  // 376. The extra 16 is the 8 above the first row, added again in paintEvent(), and 8 below the
  // last.
  SymbolSheet() { setFixedSize(columns * cell, ((ZQSymbolImage::names().size() + columns - 1) / columns) * cell + 16); }

 protected:
  static constexpr int columns = 6, cell = 120;
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), ZQToolTheme::background(this));
    const QStringList names = ZQSymbolImage::names();
    for (int i = 0; i < names.size(); ++i) {
      const QRect box((i % columns) * cell, (i / columns) * cell + 8, cell, cell);
      // Cells are laid out left to right and then mirrored for right-to-left. Index 8 is column 2,
      // row 1, at x 240; mirrored in a width of 720 it lands at 720 - 240 - 120 = 360. Despite its
      // name, `logical` holds the position on the sheet.
      const QRect logical = QStyle::visualRect(layoutDirection(), rect(), box);
      ZQSymbolImage::draw(painter, names[i], QRectF(logical.center().x() - 20, logical.y() + 18, 40, 40),
                          QFont::Normal, ZQToolTheme::ink(this), layoutDirection());
      ZQSymbolImage::draw(painter, names[i], QRectF(logical.center().x() - 8, logical.y() + 64, 16, 16),
                          QFont::DemiBold, ZQToolTheme::blue(), layoutDirection());
      painter.setPen(ZQToolTheme::secondary(this));
      painter.setFont(ZQToolTheme::font(10));
      painter.drawText(QRect(logical.x(), logical.y() + 88, cell, 16), Qt::AlignCenter, names[i]);
    }
  }
};

class ThemeSheet : public QWidget {
 public:
  // Room for seven swatches: each step of 110 is a 98 swatch and a 12 gap. The last starts at 12 +
  // 6 * 110 = 672 and ends at 770 of 794. The 7 must follow the length of the list in
  // paintEvent(), or further swatches fall off the sheet.
  ThemeSheet() { setFixedSize(7 * 110 + 24, 130); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), ZQToolTheme::background(this));
    const std::vector<std::pair<QString, QColor>> swatches = {
        {"blue", ZQToolTheme::blue()},           {"softBlue", ZQToolTheme::softBlue()},
        {"ink", ZQToolTheme::ink(this)},         {"secondary", ZQToolTheme::secondary(this)},
        {"border", ZQToolTheme::border(this)},   {"background", ZQToolTheme::background(this)},
        {"card", ZQToolTheme::card(this)}};
    for (std::size_t i = 0; i < swatches.size(); ++i) {
      const QRect box = QStyle::visualRect(layoutDirection(), rect(), QRect(12 + int(i) * 110, 12, 98, 70));
      painter.fillPath(zqContinuousRoundedRect(box, 14), swatches[i].second);
      // The background swatch has the same colour as the page and would vanish without this
      // outline.
      zqStrokeBorder(painter, box, 14, ZQToolTheme::primary(this, 0.2));
      painter.setPen(ZQToolTheme::ink(this));
      painter.setFont(ZQToolTheme::font(11, QFont::Medium));
      painter.drawText(QRect(box.x(), 90, box.width(), 18), Qt::AlignCenter, swatches[i].first);
    }
  }
};

// A host's own chrome, drawn as stripes, so clear surfaces show.
class HostChrome : public QWidget {
 public:
  explicit HostChrome(QWidget* content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(content);
    // The content was built without this parent and may have resolved embedded as false. Writing
    // the value after the content is added sends the announcement to it as well, so its cards
    // repaint.
    ZQToolEnvironment::setEmbedded(this, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QBrush(QColor(200, 120, 60, 90), Qt::BDiagPattern));
  }
};

// Unlike Page::caption(), this adds nothing to a page: it returns an unwrapped text without a
// parent, to be used as the content of a surface or card.
QWidget* caption(const QString& text) { return new ZQToolText(text, ZQToolTheme::font(12), ZQToolForeground::primary(), ZQToolText::Wrap::none); }

QWidget* surfaces() {
  auto* page = new Page(760);
  // A factory, because a widget can have just one parent and the same row is needed twice:
  // directly on the page and inside the host.
  auto makeSurfaces = [] {
    return row({new ZQToolSurfaceView(ZQToolSurface::card, zqRoundedRectShape(12), [] {
                  auto* t = caption("card surface");
                  t->setContentsMargins(14, 10, 14, 10);
                  return t;
                }()),
                new ZQToolSurfaceView(ZQToolSurface::input, zqRoundedRectShape(12), [] {
                  auto* t = caption("input surface");
                  t->setContentsMargins(14, 10, 14, 10);
                  return t;
                }()),
                new ZQToolCard(14, caption("card, embedded or not"))});
  };
  page->caption("Surfaces on the page");
  page->add(makeSurfaces());
  page->caption("The same inside a host (embedded): fills clear, the card's border stays");
  page->add(new HostChrome(makeSurfaces()));
  auto* onCard = new QWidget;
  auto* onCardLayout = new QVBoxLayout(onCard);
  onCardLayout->setContentsMargins(0, 0, 0, 0);
  onCardLayout->addWidget(new ZQToolSurfaceView(ZQToolSurface::input, zqRoundedRectShape(12), [] {
    auto* t = new ZQToolText("An input surface on a card reads as a recessed area.", ZQToolTheme::font(12));
    t->setContentsMargins(14, 12, 14, 12);
    return t;
  }()));
  page->caption("Input surface on a card");
  page->add(new ZQToolCard(18, onCard));
  return page;
}

class Block : public QWidget {
 public:
  Block() {
    // A plain widget without a layout has no size hint, so this minimum gives the block its
    // height. The expanding width lets it reach the card's edges when the padding is 0.
    setMinimumHeight(60);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ZQToolTheme::blue().lighter(150)); }
};

QWidget* cards() {
  auto* page = new Page(640);
  page->caption("Padding 18, narrow content at the leading edge of a full-width card");
  page->add(new ZQToolCard(18, new ZQToolButton(sample("applyCurve"), ZQToolButton::Prominence::prominent)));
  page->caption("Padding 0: the content reaches the edge and the border is drawn over it");
  page->add(new ZQToolCard(0, new Block));
  page->caption("Padding 22 with wrapping text");
  // The text has at most 640 - 2 * 24 - 2 * 22 = 548 to wrap in.
  page->add(new ZQToolCard(22, new ZQToolText(sample("curveNoteLong"),
                                              ZQToolTheme::font(12))));
  return page;
}

QWidget* buttons() {
  auto* page = new Page(520);
  auto* pressedProminent = new ZQToolButton(sample("applyCurve"), ZQToolButton::Prominence::prominent);
  // Sets the pressed look directly; no mouse event is needed and no click follows.
  pressedProminent->setDown(true);
  auto* pressedPlain = new ZQToolButton(sample("stopService"), ZQToolButton::Prominence::plain);
  pressedPlain->setDown(true);
  page->caption("Prominent and plain");
  page->add(row({new ZQToolButton(sample("applyCurve"), ZQToolButton::Prominence::prominent), new ZQToolButton(sample("stopService"), ZQToolButton::Prominence::plain), new ZQToolButton("Refresh", ZQToolButton::Prominence::plain)}));
  page->caption("Pressed (opacity 0.75)");
  page->add(row({pressedProminent, pressedPlain}));
  return page;
}

// The alert, alone on its sheet as it stands over a window: sized to a short text, and wrapping a
// long one at its widest.
void alerts() {
  const std::pair<const char*, const char*> sheets[] = {{"alert", "quitMessage"}, {"alert-long", "quitMessageLong"}};
  for (const auto& [name, message] : sheets) {
    // The alert lives on the stack and is shown through render(), which returns after taking the
    // picture, so the loop goes on without a button being pressed.
    ZQToolAlert alert(sample("quitTitle"), sample(message));
    alert.addButton(sample("cancel"), ZQToolAlert::Role::cancel);
    alert.addButton(sample("quit"), ZQToolAlert::Role::destructive);
    render(&alert, name);
  }
}

class MarqueeLabel : public ZQToolPickerLabel {
 public:
  // Keeps the state for paintEvent(), since the label draws itself. `active` is true while the
  // list is closed.
  void setState(const QString& title, bool active) override {
    title_ = title;
    active_ = active;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(active_ ? ZQToolTheme::blue() : ZQToolTheme::secondary(this));
    painter.setFont(ZQToolTheme::font(12, QFont::Medium));
    // The suffix is added before the text is shortened, so a title that is too long loses "(open)"
    // first; the colour still tells the two states apart.
    painter.drawText(rect(), Qt::AlignLeading | Qt::AlignVCenter,
                     QFontMetrics(painter.font()).elidedText(title_ + (active_ ? "" : " (open)"), Qt::ElideRight, width()));
  }

 private:
  QString title_;
  bool active_ = true;
};

// Backing values for the pickers, which read and write them through references. A model must
// therefore outlive the widgets built on it. The initial "none" matches neither temperature unit,
// which gives the pickers sheet its case without a matching option.
struct PickerModel {
  QString language = "zh-Hans";
  QString unit = "none";
};

// Titles paired with the values stored in the model; "zh-Hans" matches the model's initial
// language. The list mixes left-to-right and right-to-left scripts. Its 14 entries are also quoted
// in the caption of openPicker(), so change both together.
std::vector<ZQToolOption<QString>> languages() {
  return {{sample("followSystem"), "system"}, {sample("simplifiedChinese"), "zh-Hans"}, {"English", "en"}, {sample("japanese"), "ja"},
          {"Deutsch", "de"},     {"Français", "fr"},     {"العربية", "ar"}, {"עברית", "he"},
          {sample("korean"), "ko"},      {"Español", "es"},      {"Italiano", "it"}, {"Nederlands", "nl"},
          {"Polski", "pl"},      {"Português", "pt"}};
}

ZQToolPicker<QString>* languagePicker(PickerModel& model, qreal width, ZQToolPickerBase::LabelFactory label = {}) {
  // The first lambda supplies the current value and the second stores a choice. Pickers made from
  // the same model thus share one language.
  return new ZQToolPicker<QString>(sample("language"), {[&model] { return model.language; }, [&model](const QString& v) { model.language = v; }},
                                   languages(), width, std::move(label));
}

QWidget* pickers(PickerModel& model) {
  auto* page = new Page(560);
  page->caption("Matching option, nothing matching (shows its label), long title cut at its end");
  auto* none = new ZQToolPicker<QString>(sample("temperatureUnit"), {[&model] { return model.unit; }, [&model](const QString& v) { model.unit = v; }},
                                         {{sample("celsius"), "c"}, {sample("fahrenheit"), "f"}}, 120);
  // The getter returns the value of the sole option and the setter drops what it is given, because
  // this picker just has to show a title too long for its width of 150.
  auto* longTitle = new ZQToolPicker<bool>("Sensor", {[] { return true; }, [](const bool&) {}},
                                           {{"Thermal diode proximity of the second graphics die", true}}, 150);
  page->add(row({languagePicker(model, 160), none, longTitle}));
  page->caption("A custom label (told the title and whether the list is closed)");
  page->add(row({languagePicker(model, 200, [] { return new MarqueeLabel; })}));
  return page;
}

// The picker with its list open, the list composed where it shows on screen.
void openPicker(PickerModel& model) {
  auto page = std::make_unique<Page>(420);
  page->caption("The open list: 14 options scroll in a 322-pt list");
  auto* picker = languagePicker(model, 160);
  page->add(picker);
  auto* spacer = new QWidget;
  // The canvas is as large as the page, so the page must reach below the open list: 360 leaves
  // room for the 322 of the list with 38 to spare. A smaller spacer could cut the list off in the
  // picture.
  spacer->setFixedHeight(360);
  page->add(spacer);
  page->move(0, 0);
  page->adjustSize();
  page->show();
  settle();
  picker->setExpanded(true);
  settle();
  QWidget* list = picker->list();
  if (list) {
    const auto rows = list->findChildren<QAbstractButton*>();
    if (rows.size() > 3) {
      // Hover is shown by sending the enter event straight to the fourth button found, so the
      // result does not depend on where a pointer is. The size check above keeps index 3 in range.
      QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
      QApplication::sendEvent(rows[3], &enter);
    }
    settle();
  }
  QPixmap canvas(page->size());
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    painter.drawPixmap(0, 0, page->grab());
    // Painted after the page so that the list covers it. Its global position is converted to page
    // coordinates, which are also those of the canvas.
    if (list) painter.drawPixmap(page->mapFromGlobal(list->pos()), list->grab());
  }
  save(canvas, "picker-open");
  // Closes the list while the page and the picker still exist; the page is destroyed when this
  // function returns.
  picker->setExpanded(false);
  settle();
}

// Used by both the settings sheet and the settings page of the window. The card is returned
// without a parent, and the layout it is added to adopts it.
QWidget* settingsSections(PickerModel& model) {
  auto* rows = new QWidget;
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(new ZQToolSettingsRow(sample("language"), sample("languageDetail"), languagePicker(model, 140)));
  column->addWidget(new ZQToolSettingsRow(
      sample("menuBarDisplay"),
      sample("menuBarDetail"),
      new ZQToolButton(sample("choose"), ZQToolButton::Prominence::plain)));
  column->addWidget(new ZQToolSettingsRow(sample("serviceEnabled"), sample("serviceEnabledDetail"), new ZQToolButton(sample("stopService"), ZQToolButton::Prominence::plain)));
  return new ZQToolSettingsCard(sample("displayAndMonitoring"), "thermometer.medium", rows);
}

QWidget* settings(PickerModel& model) {
  auto* page = new Page(640);
  page->add(settingsSections(model));
  auto* fanRows = new QWidget;
  auto* fanColumn = new QVBoxLayout(fanRows);
  fanColumn->setContentsMargins(0, 0, 0, 0);
  fanColumn->addWidget(new ZQToolSettingsRow(sample("customCurve"), sample("curveNote"), new ZQToolButton(sample("applyCurve"), ZQToolButton::Prominence::prominent)));
  page->add(new ZQToolSettingsCard(sample("customCurve"), "fanblades", fanRows));
  return page;
}

QWidget* dashboardPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(26, 26, 26, 26);
  column->setSpacing(18);
  column->addWidget(new ZQToolCard(18, new ZQToolLabel("fanblades", sample("fansAndTemperatures"), ZQToolTheme::font(18, QFont::DemiBold))));
  auto* empty = new QWidget;
  auto* emptyColumn = new QVBoxLayout(empty);
  emptyColumn->setContentsMargins(0, 0, 0, 0);
  emptyColumn->setSpacing(6);
  emptyColumn->addWidget(new ZQToolLabel("leaf", sample("noFans"), ZQToolTheme::font(14, QFont::DemiBold)));
  emptyColumn->addWidget(new ZQToolText(sample("noFansDetail"), ZQToolTheme::font(11), ZQToolForeground::secondary()));
  column->addWidget(new ZQToolCard(18, empty));
  // Takes the height left over in the window, so the cards keep their own heights at the top
  // instead of being spread apart.
  column->addStretch(1);
  return page;
}

QWidget* settingsPage(PickerModel& model) {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);
  column->addWidget(settingsSections(model));
  // Both rounds build the same row and differ in the card's title and symbol: the control service
  // first, then the about card.
  for (int i = 0; i < 2; ++i) {
    auto* rows = new QWidget;
    auto* rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->addWidget(new ZQToolSettingsRow(sample("autoRefresh"), sample("autoRefreshDetail"), new ZQToolButton(sample("refresh"), ZQToolButton::Prominence::plain)));
    column->addWidget(new ZQToolSettingsCard(i == 0 ? sample("controlService") : sample("about"), i == 0 ? "lock.shield" : "exclamationmark.circle", rows));
  }
  return page;
}

void window(PickerModel& model) {
  ZQToolWindow tool("Ventora", QSize(760, 600), new ZQToolStandaloneRoot("Ventora", "fanblades", dashboardPage(), settingsPage(model)));
  // Has to be set before show(), or the window would appear on screen.
  tool.window()->setAttribute(Qt::WA_DontShowOnScreen);
  tool.show();
  settle();
  save(tool.window()->grab(), "window-dashboard");
  auto* root = tool.window()->findChild<ZQToolStandaloneRoot*>();
  // Changes the page through the button itself, as a user would, so the second picture also
  // depends on the switch working. settle() then lets the new page lay itself out before it is
  // grabbed.
  root->switchButton()->click();
  settle();
  save(tool.window()->grab(), "window-settings");
}

}  // namespace

int main(int argc, char** argv) {
  ZQIgnoreClosedOutput();
  // The platform is chosen when QApplication is constructed, so the variable must be set before
  // that. A value from the caller is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Declared before `app` and so destroyed after it: the folder still exists while the application
  // shuts down, and is then removed with its contents.
  QTemporaryDir defaults;
  qputenv("XDG_CONFIG_HOME", defaults.path().toUtf8());
  QApplication app(argc, argv);
  // Fusion is drawn by Qt itself and follows the palette, so the sheets do not take on the look of
  // a native desktop style.
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  ZQToolTheme::useApplicationFont();
  outputFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("toolkit-gallery");
  // Creates missing parent folders too and succeeds when the folder already exists, in which case
  // files of the same name are overwritten.
  if (!QDir().mkpath(outputFolder)) {
    std::fprintf(stderr, "zq-toolkit-gallery: cannot create %s\n", qPrintable(outputFolder));
    return 1;
  }
  // Four passes, in the order light-ltr, light-rtl, dark-ltr, dark-rtl. Each writes 12 pictures,
  // two of them from alerts() and two from window(), which makes 48 files in a full run.
  for (auto appearance : {ZQToolTheme::Appearance::light, ZQToolTheme::Appearance::dark}) {
    for (auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
      // Palette and direction are application-wide and are set before this pass builds its
      // widgets. The sheets of the previous pass are gone by then, as they are local to the loop
      // body.
      QApplication::setPalette(ZQToolTheme::palette(appearance));
      QApplication::setLayoutDirection(direction);
      variant = QString(appearance == ZQToolTheme::Appearance::dark ? "dark" : "light") +
                (direction == Qt::RightToLeft ? "-rtl" : "-ltr");
      // Declared before `sheet`, so it is destroyed after it and the pickers' references stay
      // valid. A new model in each pass starts from the same selections.
      PickerModel model;
      std::unique_ptr<QWidget> sheet;
      sheet.reset(new SymbolSheet);
      render(sheet.get(), "symbols");
      sheet.reset(new ThemeSheet);
      render(sheet.get(), "theme");
      sheet.reset(surfaces());
      render(sheet.get(), "surfaces");
      sheet.reset(cards());
      render(sheet.get(), "card");
      sheet.reset(buttons());
      render(sheet.get(), "buttons");
      alerts();
      sheet.reset(pickers(model));
      render(sheet.get(), "picker");
      openPicker(model);
      sheet.reset(settings(model));
      render(sheet.get(), "settings");
      // Deletes the settings sheet before the window is built, so its widgets are gone when the
      // window is shown and grabbed.
      sheet.reset();
      window(model);
    }
  }
  std::printf("zq-toolkit-gallery: wrote %s\n", qPrintable(QDir(outputFolder).absolutePath()));
  return 0;
}
