#pragma once
// The selection blob of a row of tabs: its outline, the view that shows it and plays its moves, and
// the helper that puts it behind a row.
//
// Geometry. The bounds are divided into `count` equal slots separated by gaps of `spacing`, the same
// geometry as the tabs above, so slot k lies under the k-th tab from the left. `path` turns a shape
// state (ZQFanTabFluidMotion.h) into a closed outline: at rest it is the slot's rectangle with circular
// corners of min(w / 2, H / 2, cornerRadius); while moving its long edges dip to a waist and its ends
// thin or fatten. No width left for the slots, no height, or a shape state that is not finite gives an
// empty outline and nothing is drawn.
//
// Motion. Each update (`ZQFanTabFluidSlider::update`) either leaves a running move alone, settles the
// blob on its slot at once, or starts a 0.52-s move from the shape shown now: 49 outlines sampled evenly
// over the move, played linearly. A move starts only for a new target on a view that is shown, has a
// previous target and a non-empty size, while motion is allowed and nothing else (count, spacing, corner
// radius, direction, size) changed; in every other case the blob jumps. The view takes frames from the
// frame source (at most 60 a second) only while a move is under way and it may move (ZQFanMotion.h);
// when it may no longer move (hidden, reduced motion, its panel out of sight), or is resized, the move
// ends at its end state. It repaints only when what it draws changes: the selection, the size, the
// fill or shadow, the direction, or a frame of a move. The blurred shadow is kept for the shape, size
// and pixel ratio it was made for.
//
// The view takes no clicks (they reach the tabs above it) and is not an accessibility element. Its
// shadow may spill `shadowMargin` beyond the slots, so it is laid out that much larger than the row.
//
// Main thread only. Times come from the injected media clock.

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "ZQFanKeyframeAnimation.h"
#include "ZQFanMediaClock.h"
#include "ZQFanMotion.h"
#include "ZQFanTabFluidMotion.h"

struct ZQFanTabFluidSlider;
// The blob's fill, resolved for the view at paint time (so it follows light and dark).
using ZQFanTabFluidFill = std::function<QColor(const QWidget*)>;

struct ZQFanTabFluidSlots {
  QSizeF bounds;
  int count = 1;
  double spacing = 0;

  // max((W - (count - 1) * spacing) / count, 0); 0 for a count below 1.
  double slotWidth() const;
  // Left edge of slot `k`.
  double slotStart(double k) const { return k * (slotWidth() + spacing); }
};

class ZQFanTabFluidSliderView : public QWidget {
 public:
  static constexpr int shadowMargin = 4;
  static constexpr int keyframeCount = 49;
  static constexpr double shadowOpacity = 0.06;
  static constexpr double shadowRadius = 3;

  explicit ZQFanTabFluidSliderView(QWidget* parent = nullptr, ZQFanMediaClock clock = ZQFanMediaTime);

  // The outline of `frame` in bounds of `size`, whose slots are `count` wide with gaps of `spacing`.
  static QPainterPath path(const ZQFanTabFluidFrame& frame, const QSizeF& size, int count, double spacing,
                           double cornerRadius);
  // The same in this view's bounds with its stored count, spacing and corner radius.
  QPainterPath path(const ZQFanTabFluidFrame& frame) const;

  // The rectangle the slots divide: the view inset by `shadowMargin`.
  QRectF bounds() const;

  void setMediaClock(ZQFanMediaClock clock);

  // Takes the owner's update (ZQFanTabFluidSlider): settles, leaves a running move alone, or starts
  // a move, as described above.
  void apply(const ZQFanTabFluidSlider& next);
  // Shows the blob at rest on the selected slot (slot 0 when there is none), ending any move.
  void settleSelection();
  // Drops the selection, so that the next update starts without a previous target (it jumps).
  void forget();
  // Re-resolves the fill for the current palette and repaints.
  void updateLayerAppearance();

  std::optional<double> selectedIndex() const { return selectedIndex_; }
  const std::optional<ZQFanTabFluidTransition>& transition() const { return transition_; }
  // The move being played, none at rest.
  const std::optional<ZQFanKeyframePathAnimation>& animation() const { return animation_; }
  // The outline the blob shows at rest (already the end of a running move).
  const QPainterPath& modelPath() const { return modelPath_; }
  // The outline shown now: the running move's, else the model path.
  QPainterPath presentationPath() const;
  bool isTicking() const { return animator_->isRunning(); }
  // How many times the shadow was blurred.
  int shadowRenders() const { return shadowRenders_; }
  QColor fillColor() const { return fillColor_; }
  double currentShadowOpacity() const { return selectionShadow_ ? shadowOpacity : 0; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void tick();
  bool moving() const;
  const QImage& shadowFor(const QPainterPath& outline);

  ZQFanMediaClock clock_;
  std::optional<double> selectedIndex_;
  int count_ = 1;
  double spacing_ = 3;
  double cornerRadius_ = 9;
  ZQFanTabFluidFill fill_;
  bool selectionShadow_ = false;
  bool rightToLeft_ = false;
  QSizeF previousSize_;
  std::optional<ZQFanTabFluidTransition> transition_;
  std::optional<ZQFanKeyframePathAnimation> animation_;
  QPainterPath modelPath_;
  QColor fillColor_;
  struct Shadow {
    QPainterPath outline;
    QSize size;
    qreal pixelRatio = 0;
    QImage image;
  };
  Shadow shadow_;
  int shadowRenders_ = 0;
  std::unique_ptr<ZQFanAnimator> animator_;
};

// One update of the selection highlight (ZQFanTabFluidSliderView) from its owner: which slot is
// selected and how the highlight looks. Despite the name it is no slider, only the highlight's state;
// `update` hands it to the view (`apply`).
struct ZQFanTabFluidSlider {
  int index = 0;  // slot in drawing order
  int count = 1;
  bool reduceMotion = false;  // jump instead of moving
  double spacing = 3;
  double cornerRadius = 9;
  ZQFanTabFluidFill fill;
  bool shadow = false;
  bool rightToLeft = false;

  void update(ZQFanTabFluidSliderView& view) const;
};

// Puts a slider view behind a row of equal tabs inside `host`, mirrors the index for right-to-left
// layouts (the host's direction) and shows no blob for an index outside the row.
class ZQFanTabFluidSelection {
 public:
  struct Parameters {
    int index = 0;  // position of the selected tab in the row's own order
    int count = 1;
    double spacing = 3;
    double cornerRadius = 9;
    ZQFanTabFluidFill fill;
    bool shadow = false;
    bool reduceMotion = false;
  };

  // The slot in drawing order for `index`; none when `index` is outside 0...count - 1.
  static std::optional<int> drawingSlot(int index, int count, Qt::LayoutDirection direction);

  explicit ZQFanTabFluidSelection(QWidget* host, ZQFanMediaClock clock = ZQFanMediaTime);

  // Lays the blob out behind `row` (host coordinates) and updates it.
  void apply(const QRect& row, const Parameters& parameters);
  ZQFanTabFluidSliderView* view() const { return view_; }

 private:
  QPointer<QWidget> host_;
  QPointer<ZQFanTabFluidSliderView> view_;
};
