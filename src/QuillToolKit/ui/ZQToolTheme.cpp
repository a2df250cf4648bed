/*
 * Turns a widget's palette into the colours and fonts that tool views draw with. Fixed colours are
 * built once in function statics, while foreground colours all go through `primary`, which scales
 * the window text colour's own alpha. `palette` supplies that text colour, so its label alpha
 * carries into every tint derived from it. `useApplicationFont` installs the family list that
 * `font` later searches for the CJK family, so it has to run first for the light face to be used.
 */
#include "ZQToolTheme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <memory>

#include "NSAppearance.h"

namespace ZQToolTheme {

namespace {
// Chinese, Japanese and Korean characters, after the interface font and Noto Sans; the light face
// for regular text.
constexpr const char* cjkFamily = "Noto Sans CJK SC";
constexpr const char* cjkRegularTextFamily = "Noto Sans CJK SC Light";

// Multiplies the alpha instead of replacing it, so an already translucent colour gets fainter: the
// label's 217/255 (about 0.85) at opacity 0.5 ends near 0.43.
QColor withOpacity(QColor color, qreal opacity) {
  color.setAlphaF(color.alphaF() * opacity);
  return color;
}
}  // namespace

Appearance appearance(const QPalette& palette) {
  return NSAppearanceIsDark(palette) ? Appearance::dark : Appearance::light;
}

Appearance appearance(const QWidget* widget) {
  return appearance(widget ? widget->palette() : QApplication::palette());
}

QColor blue() {
  static const QColor color = QColor::fromRgbF(0.12f, 0.46f, 0.95f, 1.0f);
  return color;
}

QColor softBlue() {
  static const QColor color = withOpacity(blue(), 0.07);
  return color;
}

QColor red() {
  static const QColor color = QColor::fromRgbF(1.0f, 0.23f, 0.19f);
  return color;
}

QColor background(Appearance appearance) {
  static const QColor light = QColor::fromRgbF(0.95f, 0.965f, 0.985f, 1.0f);
  static const QColor dark = QColor::fromRgbF(0.07f, 0.09f, 0.13f, 1.0f);
  return appearance == Appearance::dark ? dark : light;
}

QColor card(Appearance appearance) {
  static const QColor light = QColor(Qt::white);
  static const QColor dark = QColor::fromRgbF(0.105f, 0.13f, 0.18f, 1.0f);
  return appearance == Appearance::dark ? dark : light;
}

QColor background(const QWidget* widget) { return background(appearance(widget)); }
QColor card(const QWidget* widget) { return card(appearance(widget)); }

QColor primary(const QWidget* widget, qreal opacity) {
  const QPalette palette = widget ? widget->palette() : QApplication::palette();
  // Reads the Active group explicitly, so a disabled or inactive widget gets the same ink; the
  // Disabled colours set in `palette` don't show up here.
  return withOpacity(palette.color(QPalette::Active, QPalette::WindowText), opacity);
}

QColor ink(const QWidget* widget) { return primary(widget); }
QColor secondary(const QWidget* widget) { return primary(widget, 0.5); }
QColor border(const QWidget* widget) { return primary(widget, 0.07); }

QFont font(qreal pixelSize, QFont::Weight weight) {
  QFont font = QApplication::font();
  // Rounds to whole pixels, 12.5 becoming 13, and stops at 1 because Qt rejects a pixel size of
  // zero or less.
  font.setPixelSize(std::max(1, qRound(pixelSize)));
  font.setWeight(weight);
  if (weight == QFont::Normal) {
    // A family of its own with one face, so no weight matching can pass it over.
    QStringList families = font.families();
    // The light face goes directly before the regular one, which stays behind it as the fallback.
    // If the application font doesn't list the CJK family, the list is left as it is.
    if (const qsizetype cjk = families.indexOf(QLatin1String(cjkFamily)); cjk >= 0)
      families.insert(cjk, QLatin1String(cjkRegularTextFamily));
    font.setFamilies(families);
  }
  return font;
}

QPalette palette(Appearance appearance) {
  // The factory returns null for a style it doesn't know. The style is needed just long enough to
  // copy its palette, so it is freed on return.
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  QPalette palette = fusion ? fusion->standardPalette() : QPalette();
  const bool dark = appearance == Appearance::dark;
  const QColor label = dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
  palette.setColor(QPalette::WindowText, label);
  palette.setColor(QPalette::Text, label);
  palette.setColor(QPalette::Highlight, blue());
  palette.setColor(QPalette::HighlightedText, Qt::white);
  if (!dark) {
    palette.setColor(QPalette::Window, QColor(236, 236, 236));
  } else {
    palette.setColor(QPalette::Window, QColor(30, 30, 32));
    palette.setColor(QPalette::Base, QColor(22, 22, 24));
    palette.setColor(QPalette::AlternateBase, QColor(40, 40, 42));
    palette.setColor(QPalette::Button, QColor(50, 50, 52));
    palette.setColor(QPalette::ButtonText, label);
    palette.setColor(QPalette::Mid, QColor(70, 70, 72));
    palette.setColor(QPalette::Dark, QColor(20, 20, 20));
    palette.setColor(QPalette::Light, QColor(90, 90, 92));
  }
  // These must come after the calls above: setColor without a group writes the Disabled group too
  // and would overwrite them.
  const QColor disabled = dark ? QColor(255, 255, 255, 64) : QColor(0, 0, 0, 64);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
  return palette;
}

bool useApplicationFont() {
  if (!QFontDatabase::families().contains(QLatin1String(applicationFontFamily))) return false;
  QFont font(QString::fromLatin1(applicationFontFamily));
  // Order is fallback order, character by character. `font` looks for the CJK entry by this exact
  // name, so the two must stay the same.
  font.setFamilies({QString::fromLatin1(applicationFontFamily), "Noto Sans", QLatin1String(cjkFamily), "DejaVu Sans"});
  font.setPixelSize(13);
  QApplication::setFont(font);
  return true;
}

}  // namespace ZQToolTheme
