#pragma once
// System symbol images, drawn as our own vector icons.
//
// Views name a symbol ("chevron.down", "gearshape", ...) and set it in a font size and weight; the
// symbol takes a square of about 1.2 times the font's pixel size and is drawn in one colour chosen by
// the caller (a template image). Every symbol is defined once, in a 24 x 24 design box, as an outline
// ready to fill: strokes are already widened for the weight, so one fill in one colour draws the whole
// symbol and its opaque pixels are exactly the symbol's ink.
//
// Unknown names give an empty outline and nothing is drawn (callers treat that as "no such symbol").
// Symbols whose name ends in ".backward" or ".forward" are mirrored in right-to-left layouts.
// Thread-safe: the outlines are built once per name and weight under a lock and then shared.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

class QPainter;

namespace ZQSymbolImage {

// The side of the design box every outline is given in.
constexpr qreal designSize = 24;

// Every symbol the registry knows, sorted.
QStringList names();
bool exists(const QString& name);

// The outline in the design box for `weight` (QFont::Normal, Medium, DemiBold, Bold, ...); empty for
// an unknown name.
QPainterPath outline(const QString& name, QFont::Weight weight = QFont::Normal);

// The square a symbol occupies when set in a font of `pixelSize` pixels.
QSizeF size(qreal pixelSize);

// Draws the symbol scaled into the largest square centred in `rect`, filled with `color`.
void draw(QPainter& painter, const QString& name, const QRectF& rect, QFont::Weight weight,
          const QColor& color, Qt::LayoutDirection direction = Qt::LeftToRight);

// The symbol alone, set in a font of `pixelSize`, on a transparent image of size(pixelSize) scaled
// by `devicePixelRatio`; a null image for an unknown name.
QImage image(const QString& name, qreal pixelSize, QFont::Weight weight, const QColor& color,
             qreal devicePixelRatio = 1);

}  // namespace ZQSymbolImage
