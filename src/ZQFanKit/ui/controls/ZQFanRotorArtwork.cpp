/*
 * Paints two fan icons at a given angle and keeps rendered images of them, so that a turning icon
 * is mostly copied and not painted. draw rounds the angle to a step, and frame looks the image up
 * in sets_ by pixel size, scale and layout direction, rendering it if it is missing. prepare fills
 * the same sets ahead of time on a worker, whose images stay in its job until finishJob joins the
 * thread and moves them over. The popover's blades are also shifted by a measured centroid, cached
 * by side.
 */
#include "ZQFanRotorArtwork.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

#include "ZQFanBackdrop.h"
#include "ZQSymbolImage.h"

namespace {

constexpr double designSide = 52;
constexpr double symbolInsetShare = 8 / designSide;
constexpr double capShare = 6 / designSide;
constexpr double hubShare = 0.18;

QColor srgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

QRectF square(const QPointF& centre, double side) { return {centre.x() - side / 2, centre.y() - side / 2, side, side}; }

// A blade of the window's artwork, upright before it is turned, and where its centre sits from the
// disc's centre.
const QRectF windowBlade(-2, -11.5, 4, 23);
// Before it is turned, a blade spans x from 6 to 10 and y from -25.5 to -2.5 about the centre.
// These are points and do not scale with the icon's side.
const QPointF windowBladeOffset(8, -14);

// The symbol scaled to fit its square, inset 8/52 s on every side of an s x s frame at the origin.
QPainterPath framedSymbol(double side) {
  const QPainterPath outline = ZQSymbolImage::outline(ZQFanRotorBladeArtwork::symbolName);
  const double inset = symbolInsetShare * side;
  QTransform fit;
  // The transform scales first and moves afterwards, so the inset is not scaled: at side 52 the
  // symbol's square is 36 points wide and starts at 8.
  fit.translate(inset, inset);
  fit.scale((side - 2 * inset) / ZQSymbolImage::designSize, (side - 2 * inset) / ZQSymbolImage::designSize);
  return fit.map(outline);
}

}  // namespace

ZQFanRotorBladeArtwork::ZQFanRotorBladeArtwork(Renderer renderer) : renderer_(std::move(renderer)) {}

ZQFanRotorBladeArtwork& ZQFanRotorBladeArtwork::shared() {
  static ZQFanRotorBladeArtwork instance(&ZQFanRotorBladeArtwork::renderSymbol);
  return instance;
}

QImage ZQFanRotorBladeArtwork::renderSymbol(double side) {
  // Rounded up so the whole frame fits when 8 s is fractional.
  const double pixels = std::ceil(side * renderScale);
  // Written as a negation so that NaN is refused too. The upper limit is met at side 2048; beyond
  // it the null image leaves the blades without a shift.
  if (!(pixels >= 1) || pixels > 16384) return {};
  const int extent = static_cast<int>(pixels);
  QImage image(extent, extent, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(renderScale, renderScale);
  painter.fillPath(framedSymbol(side), Qt::white);
  return image;
}

// Only alpha weighs in, so the colour the symbol is painted in does not matter. A single opaque
// pixel at column 2, row 0 gives (2.5, 0.5), the middle of that pixel.
std::optional<QPointF> ZQFanRotorBladeArtwork::alphaCentroid(const QImage& source) {
  if (source.isNull()) return std::nullopt;
  const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  double total = 0, mx = 0, my = 0;
  for (int row = 0; row < image.height(); ++row) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
    double rowTotal = 0, rowX = 0;
    for (int column = 0; column < image.width(); ++column) {
      const int a = qAlpha(line[column]);
      rowTotal += a;
      rowX += a * (column + 0.5);
    }
    total += rowTotal;
    mx += rowX;
    my += rowTotal * (row + 0.5);
  }
  if (total == 0) return std::nullopt;
  return QPointF(mx / total, my / total);
}

// Measures on an image but answers in points: side 52 gives 416 pixels, and a centroid at (212,
// 208) against the centre (208, 208) gives (-4, 0) / 8, a shift of half a point to the left.
QPointF ZQFanRotorBladeArtwork::centeringTranslation(double side) {
  if (!std::isfinite(side) || !(side > 0)) return {};
  if (const auto found = translations_.find(side); found != translations_.end()) return found->second;
  const QImage image = renderer_ ? renderer_(side) : QImage();
  const std::optional<QPointF> centroid = alphaCentroid(image);
  if (!centroid) return {};
  const QPointF shift = (QPointF(image.width() / 2.0, image.height() / 2.0) - *centroid) / renderScale;
  translations_.emplace(side, shift);
  return shift;
}

void ZQFanRotorBladeArtwork::paint(QPainter& painter, const QPointF& centre, double side, const QBrush& fill) {
  if (!std::isfinite(side) || !(side > 0)) return;
  painter.save();
  painter.translate(centre - QPointF(side / 2, side / 2) + centeringTranslation(side));
  painter.fillPath(framedSymbol(side), fill);
  painter.restore();
}

// The smaller side rules, so 60 x 52 gives side 52 with hub 9.36, cap 6 and inset 8; the spare
// width is split evenly by the centring.
ZQFanRotorArtwork::Layout ZQFanRotorArtwork::layout(const QRectF& offered) {
  Layout l;
  l.centre = offered.center();
  l.side = std::min(offered.width(), offered.height());
  l.hub = hubShare * l.side;
  l.cap = capShare * l.side;
  l.symbolInset = symbolInsetShare * l.side;
  return l;
}

void ZQFanRotorArtwork::paint(QPainter& painter, const QRectF& offered, double angle) {
  const Layout l = layout(offered);
  if (!std::isfinite(l.side) || !(l.side > 0) || !std::isfinite(l.centre.x()) || !std::isfinite(l.centre.y())) return;
  const double s = l.side;
  const QRectF frame = square(l.centre, s);

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);

  // A fixed top-left to bottom-right light in every layout direction, so the icon does not flip.
  QLinearGradient disc(frame.topLeft(), frame.bottomRight());
  disc.setColorAt(0, srgb(0.24, 0.31, 0.42));
  disc.setColorAt(1, srgb(0.09, 0.12, 0.18));
  painter.setBrush(disc);
  painter.drawEllipse(frame);

  // The blades' gradient is given in their own frame, so it turns with them.
  QLinearGradient blades(QPointF(0, 0), QPointF(s, s));
  blades.setColorAt(0, srgb(1, 1, 1, 0.95));
  blades.setColorAt(1, srgb(0.56, 0.72, 0.90));
  painter.save();
  painter.translate(l.centre);
  painter.rotate(std::isfinite(angle) ? angle : 0);
  painter.translate(-l.centre);
  ZQFanRotorBladeArtwork::shared().paint(painter, l.centre, s, blades);
  painter.restore();

  painter.setBrush(srgb(0.12, 0.17, 0.24));
  painter.drawEllipse(square(l.centre, l.hub));
  painter.setBrush(Qt::white);
  painter.drawEllipse(square(l.centre, l.cap));

  QPen rim(srgb(1, 1, 1, 0.2), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  rim.setMiterLimit(10);
  painter.setPen(rim);
  painter.setBrush(Qt::NoBrush);
  // Inset by half the pen's width, so the rim's outer edge meets the disc's edge and is not cut
  // off by the image.
  painter.drawEllipse(frame.adjusted(0.5, 0.5, -0.5, -0.5));
  painter.restore();
}

ZQFanRotorFrames& ZQFanRotorArtwork::frames() {
  static ZQFanRotorFrames shared(&ZQFanRotorArtwork::paint);
  return shared;
}

void ZQFanWindowRotorArtwork::paint(QPainter& painter, const QRectF& bounds, double angle) {
  const double side = std::min(bounds.width(), bounds.height());
  if (!(side > 0) || !std::isfinite(side)) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = bounds.center();
  const QRectF disc(centre.x() - side / 2, centre.y() - side / 2, side, side);
  const bool rtl = painter.layoutDirection() == Qt::RightToLeft;
  const auto leadingTop = rtl ? disc.topRight() : disc.topLeft();
  const auto trailingBottom = rtl ? disc.bottomLeft() : disc.bottomRight();

  QLinearGradient discFill(leadingTop, trailingBottom);
  discFill.setColorAt(0, QColor::fromRgbF(0.22f, 0.22f, 0.22f));
  discFill.setColorAt(1, QColor::fromRgbF(0.07f, 0.07f, 0.07f));
  painter.setPen(Qt::NoPen);
  painter.setBrush(discFill);
  painter.drawEllipse(disc);

  painter.save();
  painter.translate(centre);
  painter.rotate(std::isfinite(angle) ? angle : 0);
  for (int i = 0; i < blades; ++i) {
    painter.save();
    painter.rotate(i * 20.0);
    painter.translate(windowBladeOffset);
    const QRectF& blade = windowBlade;
    QLinearGradient bladeFill(rtl ? blade.topRight() : blade.topLeft(), rtl ? blade.topLeft() : blade.topRight());
    bladeFill.setColorAt(0, QColor::fromRgbF(0.42f, 0.42f, 0.42f));
    bladeFill.setColorAt(1, QColor::fromRgbF(0.15f, 0.15f, 0.15f));
    painter.setBrush(bladeFill);
    painter.drawRoundedRect(blade, 2, 2);
    painter.restore();
  }
  painter.restore();

  const QRectF hub(centre.x() - 8, centre.y() - 8, 16, 16);
  QLinearGradient hubFill(rtl ? hub.topRight() : hub.topLeft(), rtl ? hub.bottomLeft() : hub.bottomRight());
  hubFill.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.9f));
  hubFill.setColorAt(1, QColor(142, 142, 147));
  painter.setBrush(hubFill);
  painter.drawEllipse(hub);

  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.16f), 1));
  painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
  painter.restore();
}

// With the present blade this is hypot(10, 25.5), about 27.4 points. It is derived from the same
// constants that paint uses, so a changed blade keeps its repaint area in step.
double ZQFanWindowRotorArtwork::bladeReach() {
  // The blade's corner farthest from the centre (its rounding only pulls it in).
  return std::hypot(std::abs(windowBladeOffset.x()) + windowBlade.width() / 2,
                    std::abs(windowBladeOffset.y()) + windowBlade.height() / 2);
}

ZQFanRotorFrames& ZQFanWindowRotorArtwork::frames() {
  // The blades overlap, the last drawn on top, so the artwork repeats itself only after a whole turn.
  static ZQFanRotorFrames shared(&ZQFanWindowRotorArtwork::paint, 360, 120, [](const QRectF&) { return bladeReach(); });
  return shared;
}

// Bad arguments are replaced here, so stepDegrees is a positive divisor and the modulo by steps_
// in step never meets zero.
ZQFanRotorFrames::ZQFanRotorFrames(Artwork artwork, double period, int steps, Reach reach)
    : artwork_(std::move(artwork)),
      period_(std::isfinite(period) && period > 0 ? period : 360),
      steps_(std::max(1, steps)),
      reach_(std::move(reach)) {}

// Every worker is told to stop before the first join, so they wind down together; each still
// completes the image it is rendering. Destroying a thread that was not joined would end the
// program.
ZQFanRotorFrames::~ZQFanRotorFrames() {
  for (const auto& job : jobs_) job->stop = true;
  finishPreparing();
}

QRect ZQFanRotorFrames::turningArea(const QRect& bounds) const {
  if (!reach_) return bounds;
  const double radius = reach_(QRectF(bounds));
  if (!std::isfinite(radius) || radius < 0) return bounds;
  // A point beyond the circle: at a fractional pixel ratio a device pixel the blades touch may reach
  // past the last whole point.
  const double side = 2 * (radius + 1);
  // A reach of 27.4 in a 100 x 100 rectangle gives a square from about 21.6 to 78.4, widened to
  // whole points 21 to 79. The intersection keeps the result inside a rectangle smaller than the
  // circle.
  return square(QRectF(bounds).center(), side).toAlignedRect() & bounds;
}

// Rounds to the nearest step, and the last half step wraps to 0. With 120 steps of 3 degrees, 359
// gives 119.67, then 120, then 0; -4 becomes 356 and gives 119.
int ZQFanRotorFrames::step(double angleDegrees) const {
  if (!std::isfinite(angleDegrees)) return 0;
  const double turn = std::fmod(angleDegrees, period_);
  const long nearest = std::lround((turn < 0 ? turn + period_ : turn) / stepDegrees());
  return int(nearest % steps_);
}

std::size_t ZQFanRotorFrames::bytes() const {
  std::size_t total = 0;
  for (const Set& set : sets_)
    for (const QImage& frame : set.frames) total += std::size_t(frame.sizeInBytes());
  return total;
}

// Refuses NaN, empty and oversized input in one test. Pixels are rounded up so a fractional size
// is not cut: 51 points at 1.25 need 63.75 and get 64.
std::optional<ZQFanRotorFrames::Key> ZQFanRotorFrames::keyFor(const QSizeF& size, double ratio,
                                                              Qt::LayoutDirection direction) {
  const double w = size.width(), h = size.height();
  if (!(w > 0 && w <= 4096) || !(h > 0 && h <= 4096) || !(ratio > 0 && ratio <= maximumRatio)) return std::nullopt;
  return Key{int(std::ceil(w * ratio)), int(std::ceil(h * ratio)), ratio, direction};
}

// Static and fed by arguments alone, because a worker calls it while the main thread uses the
// object.
QImage ZQFanRotorFrames::render(const Artwork& artwork, const Key& key, const QSizeF& size, double angleDegrees) {
  QImage image(key.width, key.height, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(key.ratio);
  image.fill(Qt::transparent);
  QPainter canvas(&image);
  canvas.setLayoutDirection(key.direction);
  artwork(canvas, QRectF(QPointF(0, 0), size), angleDegrees);
  return image;
}

// The order of sets_ decides what is dropped. With A, B, C kept, asking for C gives C, A, B, and
// asking for a new D instead gives D, A, B.
ZQFanRotorFrames::Set& ZQFanRotorFrames::set(const Key& key) {
  auto found = std::find_if(sets_.begin(), sets_.end(), [&](const Set& set) { return set.key == key; });
  if (found == sets_.end()) {
    if (int(sets_.size()) >= keptSizes) sets_.pop_back();
    sets_.insert(sets_.begin(), Set{key, std::vector<QImage>(std::size_t(steps_))});
  } else if (found != sets_.begin()) {
    std::rotate(sets_.begin(), found, found + 1);
  }
  return sets_.front();
}

// Does nothing for a key already being rendered. A partly filled set still starts a worker for all
// steps; finishJob then fills only the gaps.
void ZQFanRotorFrames::prepare(const QSizeF& size, double ratio, Qt::LayoutDirection direction) {
  const std::optional<Key> key = keyFor(size, ratio, direction);
  if (!artwork_ || !key) return;
  if (std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& job) { return job->key == *key; })) return;
  const auto kept = std::find_if(sets_.begin(), sets_.end(), [&](const Set& set) { return set.key == *key; });
  if (kept != sets_.end() && std::none_of(kept->frames.begin(), kept->frames.end(), [](const QImage& f) { return f.isNull(); }))
    return;
  auto job = std::make_unique<Job>();
  job->key = *key;
  job->frames.resize(std::size_t(steps_));
  // The job lives on the heap, so this pointer stays good when jobs_ grows or shifts; finishJob
  // joins the thread before the job is destroyed.
  Job* running = job.get();
  job->thread = std::thread([running, artwork = artwork_, size, degrees = stepDegrees()] {
    for (std::size_t index = 0; index < running->frames.size() && !running->stop; ++index)
      running->frames[index] = render(artwork, running->key, size, double(index) * degrees);
    running->ended = true;
  });
  jobs_.push_back(std::move(job));
}

void ZQFanRotorFrames::finishJob(std::size_t index) {
  const std::unique_ptr<Job> job = std::move(jobs_[index]);
  jobs_.erase(jobs_.begin() + std::ptrdiff_t(index));
  // Waits for the worker and makes its writes to the job's frames visible here, so they need no
  // lock.
  job->thread.join();
  if (job->stop) return;
  auto found = std::find_if(sets_.begin(), sets_.end(), [&](const Set& set) { return set.key == job->key; });
  if (found == sets_.end()) {
    if (int(sets_.size()) >= keptSizes) sets_.pop_back();
    // Goes to the back, so a set that was prepared but not yet drawn is the first to be dropped.
    sets_.push_back(Set{job->key, std::vector<QImage>(std::size_t(steps_))});
    found = sets_.end() - 1;
  }
  for (std::size_t step = 0; step < found->frames.size() && step < job->frames.size(); ++step) {
    if (!found->frames[step].isNull() || job->frames[step].isNull()) continue;
    found->frames[step] = std::move(job->frames[step]);
    ++renders_;
  }
}

void ZQFanRotorFrames::finishPreparing() {
  while (!jobs_.empty()) finishJob(0);
}

void ZQFanRotorFrames::clear() {
  // What is being prepared is of the artwork as it was; a view asks again.
  for (const auto& job : jobs_) job->stop = true;
  finishPreparing();
  sets_.clear();
}

// The returned reference points into sets_ and is good only until that set is dropped, so use it
// before asking for other frames.
const QImage& ZQFanRotorFrames::frame(const QSizeF& size, double ratio, Qt::LayoutDirection direction, int step) {
  static const QImage none;
  const std::optional<Key> key = keyFor(size, ratio, direction);
  if (!artwork_ || !key) return none;
  // A worker rendering this key's frames is waited for: its frames are there before the view shows any.
  // Those of other keys are taken once they have ended.
  for (std::size_t job = 0; job < jobs_.size();) {
    // finishJob erases the entry, so the next job slides into this index and the index must stay.
    if (jobs_[job]->key == *key || jobs_[job]->ended) finishJob(job);
    else ++job;
  }
  const int index = std::clamp(step, 0, steps_ - 1);
  QImage& image = set(*key).frames[std::size_t(index)];
  if (image.isNull()) {
    image = render(artwork_, *key, size, index * stepDegrees());
    ++renders_;
  }
  return image;
}

void ZQFanRotorFrames::draw(QPainter& painter, const QRectF& bounds, double angleDegrees) {
  // The position is checked here because keyFor sees only the size. It is no part of the key: an
  // image is rendered at the origin and copied to wherever it is drawn.
  if (!std::isfinite(bounds.x()) || !std::isfinite(bounds.y())) return;
  // Frames of the pixels the painter really reaches.
  const double ratio = ZQFanBackdrop::deviceScale(painter);
  const QImage& image = frame(bounds.size(), ratio, painter.layoutDirection(), step(angleDegrees));
  if (!image.isNull()) {
    painter.drawImage(bounds.topLeft(), image);
  } else if (artwork_ && !(ratio > 0 && ratio <= maximumRatio)) {
    // Too fine a scale to keep frames of: paint the step directly.
    painter.save();
    // Uses the step's angle and not the exact one, so the picture changes just when step does, as
    // a view that repaints by step expects.
    artwork_(painter, bounds, step(angleDegrees) * stepDegrees());
    painter.restore();
  }
}

ZQFanRotorArtworkView::ZQFanRotorArtworkView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ZQFanRotorArtworkView::setAngle(double degrees) {
  if (angle_ == degrees) return;
  angle_ = degrees;
  update();
}

void ZQFanRotorArtworkView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Views of the same size, scale and direction share these images.
  ZQFanRotorArtwork::frames().draw(painter, QRectF(rect()), angle_);
}
