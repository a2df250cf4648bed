// zq-fan-gallery: renders every fan view to PNG files, light and dark, left-to-right and
// right-to-left, at 1x and 2x, so people can look at them.
//
//   zq-fan-gallery [output-folder] [sheet-name ...]     (default: ./fan-gallery, every sheet)
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise. Defaults are kept in a
// temporary folder, so the gallery leaves the user's own settings alone.

#include "ZQFanGallery.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "ZQToolUI.h"
#include "ZQProcessOutput.h"

namespace {

struct Registered {
  QString name;
  std::function<QWidget*(const ZQFanGalleryVariant&)> make;
};

// A static inside the function is built on first use, so sheets registered from other files during
// start-up find the list ready whatever order those files are initialised in.
std::vector<Registered>& sheets() {
  static std::vector<Registered> all;
  return all;
}

void settle() {
  // Handling one event can post another, such as a layout request after a resize, so the queue is
  // run several times.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// A dark, right-to-left variant at scale 2 gives "dark-rtl-2x". The scale is cut to a whole
// number, so 1 and 1.5 would share a name.
QString variantName(const ZQFanGalleryVariant& v) {
  return QString("%1-%2-%3x").arg(v.dark ? "dark" : "light", v.direction == Qt::RightToLeft ? "rtl" : "ltr",
                                  QString::number(int(v.scale)));
}

bool render(const Registered& sheet, const ZQFanGalleryVariant& variant, const QDir& folder) {
  // Palette and direction are set before the sheet is made, so widgets that read them while being
  // built already see this variant.
  QApplication::setPalette(ZQToolTheme::palette(variant.dark ? ZQToolTheme::Appearance::dark : ZQToolTheme::Appearance::light));
  QApplication::setLayoutDirection(variant.direction);
  std::unique_ptr<QWidget> widget(sheet.make(variant));
  // A sheet may return null for a variant; nothing is saved and it does not count as a failure.
  if (!widget) return true;
  // Showing the widget runs its polish and layout without putting a window on screen.
  widget->setAttribute(Qt::WA_DontShowOnScreen);
  widget->setLayoutDirection(variant.direction);
  widget->show();
  settle();
  const int height = widget->hasHeightForWidth() ? widget->heightForWidth(widget->width()) : widget->sizeHint().height();
  // The larger height wins: 480 for the width against a hint of 500 gives 500. A widget without a
  // layout keeps its size.
  if (height > 0 && widget->layout()) widget->resize(widget->width(), std::max(height, widget->sizeHint().height()));
  settle();
  // A 300 by 200 widget at scale 2 needs 600 by 400 pixels; the ratio set next lets it still paint
  // in its own 300 by 200 coordinates.
  QPixmap pixmap(widget->size() * variant.scale);
  pixmap.setDevicePixelRatio(variant.scale);
  pixmap.fill(Qt::transparent);
  widget->render(&pixmap);
  const QString path = folder.filePath(sheet.name + "-" + variantName(variant) + ".png");
  if (!pixmap.save(path)) {
    std::fprintf(stderr, "zq-fan-gallery: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

ZQFanGallerySheet::ZQFanGallerySheet(QString name, std::function<QWidget*(const ZQFanGalleryVariant&)> make) {
  // For a namespace-scope object this runs before QApplication exists, when no widget may be
  // created, so `make` is only stored here and called later by render().
  sheets().push_back({std::move(name), std::move(make)});
}

ZQFanGalleryPage::ZQFanGalleryPage(int width) {
  setFixedWidth(width);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
}

void ZQFanGalleryPage::caption(const QString& text) {
  static_cast<QVBoxLayout*>(layout())->addWidget(
      new ZQToolText(text, ZQToolTheme::font(11, QFont::Medium), ZQToolForeground::secondary()));
}

void ZQFanGalleryPage::add(QWidget* widget, Qt::Alignment alignment) {
  static_cast<QVBoxLayout*>(layout())->addWidget(widget, 0, alignment);
}

// The strip takes over the items but has no parent itself, so the caller must place it, for
// example with add().
QWidget* ZQFanGalleryPage::row(std::initializer_list<QWidget*> items, int spacing) {
  auto* strip = new QWidget;
  auto* layout = new QHBoxLayout(strip);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* item : items) layout->addWidget(item, 0, Qt::AlignVCenter);
  layout->addStretch();
  return strip;
}

void ZQFanGalleryPage::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), ZQToolTheme::background(this)); }

int main(int argc, char** argv) {
  ZQIgnoreClosedOutput();
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Declared before the application so that it is destroyed after it, and the folder outlasts
  // everything that may write settings. Both environment variables have to be set before Qt
  // starts.
  QTemporaryDir defaults;
  qputenv("XDG_CONFIG_HOME", defaults.path().toUtf8());
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  if (!ZQToolTheme::useApplicationFont())
    std::fprintf(stderr, "zq-fan-gallery: the %s font is not installed (scripts/setup installs it)\n",
                 ZQToolTheme::applicationFontFamily);

  // Read from QApplication, which has already removed the options Qt handles itself. "out cards"
  // then gives the folder "out" and the single sheet "cards".
  const QStringList arguments = QApplication::arguments().mid(1);
  const QString output = arguments.value(0, "fan-gallery");
  const QStringList only = arguments.mid(1);
  QDir folder;
  if (!folder.mkpath(output)) {
    std::fprintf(stderr, "zq-fan-gallery: cannot create %s\n", qPrintable(output));
    return 1;
  }
  folder.setPath(output);

  bool ok = true;
  int written = 0;
  for (const Registered& sheet : sheets()) {
    if (!only.isEmpty() && !only.contains(sheet.name)) continue;
    for (bool dark : {false, true})
      for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft})
        for (qreal scale : {1.0, 2.0}) {
          // render() stands before `&& ok` so that it still runs after an earlier failure; the
          // other way round, one unwritable image would skip all later ones.
          ok = render(sheet, {dark, direction, scale}, folder) && ok;
          ++written;
        }
  }
  std::printf("zq-fan-gallery: %d images in %s\n", written, qPrintable(folder.absolutePath()));
  return ok ? 0 : 1;
}
