/*
 * Turns a shape state into the outline of a tab row's highlight, plays its moves between slots and
 * places the view behind the row. An owner's update reaches apply() on the view, which stores it
 * and then keeps the running move, settles the blob or samples a new move. Painting asks
 * presentationPath() for the outline, so ticks, painting and updates share animation_ and
 * modelPath_. A move that is cut short ends through settleSelection(), which also records the size
 * later updates are compared with. After animation_ changes, animator_->reconcile() has to run so
 * that frames start or stop.
 */
#include "ZQFanTabFluidSlider.h"

#include <QEvent>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ZQToolShadow.h"

namespace {

// The control points of a corner lie kappa of the radius from its ends along the tangents;
// kappaRest is the same point measured from the corner of the enclosing box. A radius of 10 gives
// about 5.52 and 4.48.
constexpr double kappa = 0.55228475;  // quarter circle as one cubic
constexpr double kappaRest = 1 - kappa;
constexpr double framesPerSecond = 60;

bool finite(const ZQFanTabFluidFrame& f) {
  return std::isfinite(f.index) && std::isfinite(f.stretch) && std::isfinite(f.neck) && std::isfinite(f.taper);
}

}  // namespace

double ZQFanTabFluidSlots::slotWidth() const {
  if (count < 1) return 0;
  // Three slots with gaps of 3 in a width of 306 give (306 - 6) / 3 = 100. Five slots in a width
  // of 10 give (10 - 12) / 5, which becomes 0.
  const double w = (bounds.width() - (count - 1) * spacing) / count;
  return w > 0 ? w : 0;  // also 0 for a width that is not a number
}

ZQFanTabFluidSliderView::ZQFanTabFluidSliderView(QWidget* parent, ZQFanMediaClock clock)
    : QWidget(parent), clock_(clock ? std::move(clock) : ZQFanMediaTime) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // The last callback tests animation_ first, so it does not touch animator_ while that pointer is
  // still being set here.
  animator_ = std::make_unique<ZQFanAnimator>(this, framesPerSecond, [this] { return moving(); }, [this] { tick(); }, [this] {
    // A move that is over, or may not go on, ends at its end state.
    if (animation_ && (!animator_->allowed() || !moving())) settleSelection();
  });
  updateLayerAppearance();
}

QPainterPath ZQFanTabFluidSliderView::path(const ZQFanTabFluidFrame& frame, const QSizeF& size, int count, double spacing,
                                           double cornerRadius) {
  const ZQFanTabFluidSlots grid{size, count, spacing};
  const double w = grid.slotWidth();
  const double H = size.height();
  if (!(w > 0) || !(H > 0) || !finite(frame) || !std::isfinite(spacing) || !std::isfinite(cornerRadius)) return {};

  // The index may be fractional, between two slots. With w = 100 and spacing 3, index 1 has its
  // centre at 103 + 50 = 153 and, unstretched, spans 103 to 203.
  const double c = frame.index * (w + spacing) + w / 2;
  const double h = (1 + frame.stretch) * w / 2;
  const double xL = c - h, xR = c + h;
  const double k = std::clamp(frame.neck, 0.0, 1.0);
  const double a = std::clamp(frame.taper, -1.0, 1.0);
  const double r = std::min({h, H / 2, 1.7 * k + cornerRadius});
  const double z = 0.15 * H * frame.stretch;
  // A positive taper thins the right end and fattens the left by less; a negative one does the
  // reverse. With H = 30, taper 1 and no stretch, tR is 2.1 and tL is -0.36, so the left end
  // reaches slightly beyond the slot's height.
  const double tR = a >= 0 ? z + 0.07 * H * a : z + 0.012 * H * a;
  const double tL = a >= 0 ? z - 0.012 * H * a : z - 0.07 * H * a;
  // The radius is limited again for each end, since a thinned end has less height than H to fit
  // two corners into.
  const double rR = std::min((H - 2 * tR) / 2, r);
  const double rL = std::min((H - 2 * tL) / 2, r);
  const double f = std::max(xR - xL - rL - rR, 0.0);
  const double m = ((xL + rL) + (xR - rR)) / 2;
  // The waist lies below the mean of the two end insets by up to 0.045 of H, 1.35 at H = 30. At
  // rest tL, tR and yW are 0, which makes the cubics of the long edges straight lines.
  const double yW = (tL + tR) / 2 + 0.045 * H * k;

  QPainterPath p;
  p.moveTo(xL + rL, tL);
  p.cubicTo(xL + rL + 0.22 * f, tL, m - 0.16 * f, yW, m, yW);
  p.cubicTo(m + 0.16 * f, yW, xR - rR - 0.22 * f, tR, xR - rR, tR);
  p.cubicTo(xR - rR + kappa * rR, tR, xR, tR + kappaRest * rR, xR, tR + rR);
  p.lineTo(xR, H - tR - rR);
  p.cubicTo(xR, H - tR - kappaRest * rR, xR - rR + kappa * rR, H - tR, xR - rR, H - tR);
  p.cubicTo(xR - rR - 0.22 * f, H - tR, m + 0.16 * f, H - yW, m, H - yW);
  p.cubicTo(m - 0.16 * f, H - yW, xL + rL + 0.22 * f, H - tL, xL + rL, H - tL);
  p.cubicTo(xL + kappaRest * rL, H - tL, xL, H - tL - kappaRest * rL, xL, H - tL - rL);
  p.lineTo(xL, tL + rL);
  p.cubicTo(xL, tL + kappaRest * rL, xL + kappaRest * rL, tL, xL + rL, tL);
  p.closeSubpath();
  return p;
}

void ZQFanTabFluidSliderView::setMediaClock(ZQFanMediaClock clock) {
  clock_ = clock ? std::move(clock) : ZQFanMediaTime;
}

QPainterPath ZQFanTabFluidSliderView::path(const ZQFanTabFluidFrame& frame) const {
  return path(frame, bounds().size(), count_, spacing_, cornerRadius_);
}

QRectF ZQFanTabFluidSliderView::bounds() const {
  const QRectF inset = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
  // A view no larger than its margins gets a zero size instead of a negative one; path() then
  // returns an empty outline.
  return inset.isValid() ? inset : QRectF(shadowMargin, shadowMargin, 0, 0);
}

void ZQFanTabFluidSliderView::settleSelection() {
  const bool wasMoving = animation_.has_value();
  // Both are cleared before reconcile(), so moving() is false by then and the animator's callback
  // finds no move to settle a second time.
  transition_.reset();
  animation_.reset();
  animator_->reconcile();
  previousSize_ = bounds().size();
  QPainterPath resting = path(ZQFanTabFluidFrame::resting(selectedIndex_.value_or(0)));
  // modelPath_ already holds the end of a running move, so an equal path does not prove that the
  // screen shows it; a move cut short still needs a repaint.
  if (!wasMoving && resting == modelPath_) return;
  modelPath_ = std::move(resting);
  update();
}

void ZQFanTabFluidSliderView::updateLayerAppearance() {
  const QColor fill = fill_ ? fill_(this) : palette().color(QPalette::Highlight);
  if (fill == fillColor_) return;
  fillColor_ = fill;
  update();
}

bool ZQFanTabFluidSliderView::moving() const { return animation_ && !animation_->finished(clock_()); }

QPainterPath ZQFanTabFluidSliderView::presentationPath() const {
  if (animation_ && !animation_->finished(clock_())) return animation_->pathAt(clock_());
  return modelPath_;
}

void ZQFanTabFluidSliderView::tick() {
  if (!moving()) {
    // transition_ stays set here, which is why apply() judges by the time whether a move is still
    // running. The repaint below then draws modelPath_.
    animation_.reset();
    animator_->reconcile();
  }
  update();
}

void ZQFanTabFluidSliderView::forget() {
  selectedIndex_.reset();
  settleSelection();
}

void ZQFanTabFluidSliderView::paintEvent(QPaintEvent*) {
  const QPainterPath outline = presentationPath();
  if (outline.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(bounds().topLeft());
  if (selectionShadow_) {
    painter.save();
    // The shadow image covers the whole view and already contains the offset of the slots, so it
    // is drawn without the translation used for the fill.
    painter.resetTransform();
    painter.setOpacity(shadowOpacity);
    painter.drawImage(QPointF(0, 0), shadowFor(outline));
    painter.restore();
  }
  if (fillColor_.isValid()) painter.fillPath(outline, fillColor_);
}

// A soft shadow one point below the blob, blurred over about `shadowRadius`; made again only for a new
// shape, size or pixel ratio.
const QImage& ZQFanTabFluidSliderView::shadowFor(const QPainterPath& outline) {
  const qreal dpr = devicePixelRatioF();
  // The ratio starts at 0, which no device has, so the first call does not match. During a move
  // the outline differs from frame to frame and the blur is redone.
  if (shadow_.pixelRatio == dpr && shadow_.size == size() && shadow_.outline == outline) return shadow_.image;
  QImage shadow = zqToolShadow(outline, size(), dpr, shadowRadius, bounds().topLeft() + QPointF(0, 1));
  shadow_ = {outline, size(), dpr, std::move(shadow)};
  ++shadowRenders_;
  return shadow_.image;
}

void ZQFanTabFluidSliderView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (bounds().size() != previousSize_) settleSelection();
}

void ZQFanTabFluidSliderView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateLayerAppearance();
  settleSelection();
}

void ZQFanTabFluidSliderView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  settleSelection();  // a hidden view keeps no move and takes no frames
}

void ZQFanTabFluidSliderView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) updateLayerAppearance();
}

void ZQFanTabFluidSlider::update(ZQFanTabFluidSliderView& view) const { view.apply(*this); }

void ZQFanTabFluidSliderView::apply(const ZQFanTabFluidSlider& next) {
  const int n = std::max(next.count, 1);
  const double target = std::clamp(next.index, 0, n - 1);

  const bool hadIndex = selectedIndex_.has_value();
  const bool sameTarget = hadIndex && *selectedIndex_ == target;
  const bool countChanged = count_ != n;
  const double newSpacing = std::isfinite(next.spacing) ? std::max(next.spacing, 0.0) : 0.0;
  const double newRadius = std::isfinite(next.cornerRadius) ? std::max(next.cornerRadius, 0.0) : 0.0;
  // The direction does not enter the outline, because the index arrives already mirrored; a change
  // of it only makes the blob jump.
  const bool geometryChanged = spacing_ != newSpacing || cornerRadius_ != newRadius || rightToLeft_ != next.rightToLeft;
  const bool sizeChanged = bounds().size() != previousSize_;

  const double now = clock_();
  // Taken before the members below are overwritten: an interrupted move goes on from its shape at
  // this moment, and a resting blob from its old slot.
  const ZQFanTabFluidFrame current =
      transition_ ? transition_->frame(now) : ZQFanTabFluidFrame::resting(selectedIndex_.value_or(target));

  if (selectionShadow_ != next.shadow || geometryChanged || countChanged) update();
  selectedIndex_ = target;
  count_ = n;
  spacing_ = newSpacing;
  cornerRadius_ = newRadius;
  fill_ = next.fill;
  selectionShadow_ = next.shadow;
  rightToLeft_ = next.rightToLeft;
  updateLayerAppearance();

  const bool forcedJump = countChanged || next.reduceMotion || geometryChanged || sizeChanged;
  if (sameTarget) {
    // A repeated update for the same slot must not restart or cut off the move towards it, unless
    // the geometry it was sampled for has changed.
    const bool running = transition_ && now < transition_->startedAt + transition_->duration;
    if (running && !forcedJump) return;
    settleSelection();
    return;
  }
  animator_->reconcile();
  // selectedIndex_ already holds the new target, so settling here is the jump to it.
  if (!hadIndex || forcedJump || !animator_->allowed() || bounds().isEmpty() || !std::isfinite(now)) {
    settleSelection();
    return;
  }

  const ZQFanTabFluidTransition move{current, target, now, ZQFanTabFluidTransition::standardDuration};
  ZQFanKeyframePathAnimation animation{{}, now, move.duration};
  animation.values.reserve(keyframeCount);
  // Sample 0 falls on the start, sample 24 on half the duration and sample 48 on the end. The
  // outlines are made for the present size, so a resize has to end the move.
  for (int i = 0; i < keyframeCount; ++i)
    animation.values.push_back(path(move.frame(now + i * move.duration / (keyframeCount - 1))));
  transition_ = move;
  modelPath_ = path(ZQFanTabFluidFrame::resting(target));
  animation_ = std::move(animation);
  // Comes after animation_ is set, because the animator asks moving() whether frames are wanted.
  animator_->reconcile();
  update();
}

std::optional<int> ZQFanTabFluidSelection::drawingSlot(int index, int count, Qt::LayoutDirection direction) {
  if (index < 0 || index >= count) return std::nullopt;
  // With four tabs, index 1 becomes slot 2 from the left when the layout runs right to left. A
  // count of 0 has already returned none.
  return direction == Qt::RightToLeft ? count - 1 - index : index;
}

ZQFanTabFluidSelection::ZQFanTabFluidSelection(QWidget* host, ZQFanMediaClock clock)
    : host_(host), view_(new ZQFanTabFluidSliderView(host, std::move(clock))) {
  view_->lower();
}

void ZQFanTabFluidSelection::apply(const QRect& row, const Parameters& parameters) {
  // The host owns the view as its Qt parent; once either is destroyed its QPointer is null and the
  // call does nothing.
  if (!host_ || !view_) return;
  const Qt::LayoutDirection direction = host_->layoutDirection();
  const std::optional<int> slot = drawingSlot(parameters.index, parameters.count, direction);
  if (!slot) {
    // Like a blob that is taken away: the next one starts without a previous target.
    view_->forget();
    view_->hide();
    return;
  }
  if (view_->isHidden()) view_->show();
  ZQFanTabFluidSlider{*slot,           parameters.count, parameters.reduceMotion, parameters.spacing,
                      parameters.cornerRadius, parameters.fill,  parameters.shadow,
                      direction == Qt::RightToLeft}
      .update(*view_);
  // Laid out after the update, so a selection that arrives with a new size ends at rest on the new
  // size rather than moving across the old one.
  const int m = ZQFanTabFluidSliderView::shadowMargin;
  // A row at (10, 20) of 300 x 28 gives a view at (6, 16) of 308 x 36, whose bounds() are the
  // row's size again.
  view_->setGeometry(row.adjusted(-m, -m, m, m));
  view_->lower();
}
