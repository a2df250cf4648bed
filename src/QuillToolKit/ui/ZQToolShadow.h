#pragma once
// Soft shadows under tool surfaces: a shape's silhouette, moved and blurred, to paint with the
// shadow's opacity behind the shape.
//
// Thread-safe (pure image work).

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QSize>

// The shadow of `shape` (logical coordinates of an area of `size`) moved by `offset`: a black image of
// the area at `pixelRatio` whose alpha is the shape's, blurred over about `blurRadius` logical pixels.
QImage zqToolShadow(const QPainterPath& shape, QSize size, qreal pixelRatio, qreal blurRadius, QPointF offset = {});

// The blur: three box passes of `radius` pixels over the alpha of a black premultiplied image, close
// to a gaussian and cheap at the sizes of controls and dialogs.
void zqBlurAlpha(QImage& image, int radius);
