#include "ZQToolTheme.h"

#include <QApplication>
#include <QWidget>

namespace ZQToolTheme {

namespace {
QColor withOpacity(QColor color, qreal opacity) {
  color.setAlphaF(color.alphaF() * opacity);
  return color;
}
}  // namespace

Appearance appearance(const QPalette& palette) {
  const int window = palette.color(QPalette::Active, QPalette::Window).lightness();
  const int text = palette.color(QPalette::Active, QPalette::WindowText).lightness();
  return window < text ? Appearance::dark : Appearance::light;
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
  return withOpacity(palette.color(QPalette::Active, QPalette::WindowText), opacity);
}

QColor ink(const QWidget* widget) { return primary(widget); }
QColor secondary(const QWidget* widget) { return primary(widget, 0.5); }
QColor border(const QWidget* widget) { return primary(widget, 0.07); }

QFont font(qreal pixelSize, QFont::Weight weight) {
  QFont font = QApplication::font();
  font.setPixelSize(std::max(1, qRound(pixelSize)));
  font.setWeight(weight);
  return font;
}

}  // namespace ZQToolTheme
