/*
 * Makes a soft shadow image of a shape by filling it in black on a transparent image and then
 * blurring the alpha in place with repeated box averages.
 */
#include "ZQToolShadow.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

QImage zqToolShadow(const QPainterPath& shape, QSize size, qreal pixelRatio, qreal blurRadius, QPointF offset) {
  QImage shadow((QSizeF(size) * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
  shadow.fill(Qt::transparent);
  {
    QPainter painter(&shadow);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixelRatio, pixelRatio);
    painter.translate(offset);
    painter.fillPath(shape, Qt::black);
  }
  // A third of the blur radius goes to each of the three rounds: at ratio 2, a radius of 12 gives
  // 8 pixels a round, 24 in all. The minimum of 1 means even a zero radius softens slightly.
  zqBlurAlpha(shadow, std::max(1, int(std::lround(pixelRatio * blurRadius / 3))));
  // Set after painting, because the painter was scaled by hand and would otherwise scale twice.
  shadow.setDevicePixelRatio(pixelRatio);
  return shadow;
}

void zqBlurAlpha(QImage& image, int radius) {
  if (radius < 1) return;
  const int w = image.width(), h = image.height();
  // A copy of the line's alpha, so averages read the old values and not those just written. It is
  // sized for rows and columns alike.
  std::vector<int> line(std::max(w, h));
  auto pass = [&](auto at, int length, int lines) {
    for (int l = 0; l < lines; ++l) {
      for (int i = 0; i < length; ++i) line[i] = qAlpha(at(l, i));
      for (int i = 0; i < length; ++i) {
        int sum = 0;
        // Positions past the ends repeat the edge pixel. With radius 1, alphas 0, 255, 0 become
        // 85, 85, 85.
        for (int k = -radius; k <= radius; ++k) sum += line[std::clamp(i + k, 0, length - 1)];
        at(l, i) = qRgba(0, 0, 0, sum / (2 * radius + 1));
      }
    }
  };
  // Three box blurs in a row come close to a Gaussian. The casts below need an image with 32 bits
  // per pixel.
  for (int round = 0; round < 3; ++round) {
    pass([&](int y, int x) -> QRgb& { return reinterpret_cast<QRgb*>(image.scanLine(y))[x]; }, w, h);
    pass([&](int x, int y) -> QRgb& { return reinterpret_cast<QRgb*>(image.scanLine(y))[x]; }, h, w);
  }
}
