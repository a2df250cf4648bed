/*
 * Paints readout lines and a turning icon inside a status bar button: the content view draws the
 * text, a child view the icon. update() passes new lines to the geometry, and the speed with its
 * validity time to the child, whose animator rule checks both against the clock. The icon is
 * rendered once per button state and size, then only rotated. Both views find the button through
 * their parents, so nothing is painted unless the content view sits directly in one.
 */
#include "ZQFanStatusContentView.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "NSStatusBar.h"
#include "NSWorkspace.h"
#include "ZQFanMotion.h"
#include "ZQSymbolImage.h"

namespace {

constexpr double maximumRpm = 30000;
constexpr double framesPerSecond = 30;
constexpr double renderScale = 4;

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

NSStatusBarButton* statusButton(QWidget* widget) { return widget ? qobject_cast<NSStatusBarButton*>(widget) : nullptr; }

QStringList toLines(const std::vector<std::string>& lines) {
  QStringList result;
  result.reserve(qsizetype(lines.size()));
  for (const std::string& line : lines) result.push_back(QString::fromStdString(line));
  return result;
}

}  // namespace

// The spinning icon: a template symbol rendered for the button's state, drawn rotated each frame.
class ZQFanStatusRotorView final : public QWidget {
 public:
  ZQFanStatusRotorView(QWidget* parent, ZQFanMediaClock clock) : QWidget(parent), clock_(std::move(clock)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The rule reads the clock whenever it is asked, so a speed past its validity no longer
    // permits motion even if no new reading arrives.
    animator_ = std::make_unique<ZQFanAnimator>(
        this, framesPerSecond, [this] { return animationEnabled_ && rpm_ > 0 && expiresAt_ > clock_(); },
        [this] {
          Q_ASSERT(QThread::currentThread() == thread());
          angle_ = motion_.angle(clock_());
          QWidget::update();
        },
        [this] { apply(); });
  }

  void update(double rpm, bool animates, double validFor) {
    // Speeds outside 0 to 30000 and non-finite ones count as 0, which the rule treats as no
    // motion.
    rpm_ = std::isfinite(rpm) && rpm >= 0 && rpm <= maximumRpm ? rpm : 0;
    animationEnabled_ = animates;
    const double now = clock_();
    // With now at 100 and validFor at 5, motion is permitted until just before 105. A negative,
    // NaN or infinite validity expires at once, because the rule wants a time strictly after now.
    expiresAt_ = std::isfinite(validFor) && validFor >= 0 ? now + validFor : now;
    reconcile();
  }

  void shutdown() {
    // Cleared before reconcile(), so that the rule is already false when the animator and the
    // motion are brought up to date.
    animationEnabled_ = false;
    reconcile();
    animator_->stopFollowingOcclusion();
  }

  void reconcile() {
    animator_->reconcile();
    // Needed even if the animator goes on as before: a new speed reaches the motion only through
    // apply().
    apply();
  }

  bool animating() const { return animator_->isRunning(); }
  std::function<void(bool)> animatingChanged;
  double angle() const { return angle_; }
  bool followsOcclusion() const { return animator_->followsOcclusion(); }
  QString artworkKey() const { return cached_ ? cached_->key : QString(); }
  int renders() const { return renders_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    NSStatusBarButton* button = statusButton(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    if (!button || !ZQSymbolImage::exists(symbol)) return;
    const QRectF bounds(rect());
    // The key holds each input that can alter the artwork here: appearance, background style,
    // highlight, enabled state and size. A new input to the drawing must be added, or a stale
    // image stays in use.
    const QString key = QStringLiteral("%1/%2/%3/%4/{%5, %6}")
                            .arg(button->appearanceName(), QString::number(int(button->backgroundStyle())),
                                 flag(button->isHighlighted()), flag(button->isEnabled()),
                                 QString::number(bounds.width()), QString::number(bounds.height()));
    if (!cached_ || cached_->key != key) {
      cached_ = centeredArtwork(*button, key);
      if (!cached_) return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(bounds.center());
    painter.rotate(angle_);
    painter.translate(-bounds.center());
    painter.drawImage(bounds.translated(cached_->offset), cached_->image);
  }

 private:
  struct CachedArtwork {
    QString key;
    QImage image;
    QPointF offset;
  };
  static constexpr const char* symbol = "fanblades";

  // Sets the motion to what the rule allows now; repaints only when the angle drawn changes.
  void apply() {
    if (animator_->isRunning() != reportedRunning_) {
      // Stored before the callback runs, so a callback that leads back into apply() does not
      // report the same change twice.
      reportedRunning_ = animator_->isRunning();
      if (animatingChanged) animatingChanged(reportedRunning_);
    }
    const double now = clock_();
    motion_.update(rpm_, animator_->mayMove(), now);
    const double angle = motion_.angle(now);
    // A resting rotor gives the same angle again, and the repaint is skipped.
    if (angle == angle_) return;
    angle_ = angle;
    QWidget::update();
  }

  // The symbol tinted as the button tints templates, at 4x, moved so that its visual centre (the
  // centroid of its ink) sits on the centre of the view.
  std::optional<CachedArtwork> centeredArtwork(const NSStatusBarButton& button, const QString& key) {
    const QRectF bounds(rect());
    // Image side in pixels, taken from the width alone as layoutIcon() asks for equal sides: 18
    // points give 72. An empty view gives 0 and no artwork.
    const int n = int(std::floor(renderScale * bounds.width()));
    if (n <= 0) return std::nullopt;
    QImage mask(n, n, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
      // The braces end this painter before the mask is read below; the next block does the same
      // for the image whose pixels are then scanned.
      QPainter painter(&mask);
      painter.setRenderHint(QPainter::Antialiasing);
      ZQSymbolImage::draw(painter, symbol, QRectF(0, 0, n, n), QFont::Normal, Qt::black);
    }
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      button.drawImage(painter, mask, QRectF(0, 0, n, n));
    }
    double total = 0;
    QPointF moment;
    for (int row = 0; row < n; ++row) {
      const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(row));
      for (int column = 0; column < n; ++column) {
        const double alpha = qAlpha(pixels[column]) / 255.0;
        total += alpha;
        // Each pixel counts at its centre, hence the 0.5, weighted by its opacity. The sums give
        // the centroid in image pixels.
        moment += alpha * QPointF(column + 0.5, row + 0.5);
      }
    }
    // A fully transparent image has no centroid, and the division below would be by zero.
    if (total == 0) return std::nullopt;
    ++renders_;
    image.setDevicePixelRatio(renderScale);
    // Dividing by the scale turns pixels into points. In an 18-point view a centroid at (38, 36)
    // becomes (9.5, 9), so the offset is (-0.5, 0) and the icon turns about its ink without
    // wobbling.
    return CachedArtwork{key, image, bounds.center() - (moment / total) / renderScale};
  }

  ZQFanMediaClock clock_;
  ZQFanRotorMotion motion_;
  double rpm_ = 0;
  bool animationEnabled_ = false;
  double expiresAt_ = 0;
  bool reportedRunning_ = false;
  std::optional<CachedArtwork> cached_;
  int renders_ = 0;
  double angle_ = 0;
  // Declared last and so destroyed first, while the clock and motion that its callbacks read still
  // exist.
  std::unique_ptr<ZQFanAnimator> animator_;
};

ZQFanStatusContentView::ZQFanStatusContentView(QWidget* parent, ZQFanMediaClock clock, NSWorkspace* workspace)
    : QWidget(parent),
      // The root of the status item's views: it passes the workspace's reduce motion and sleep down.
      workspace_(new ZQFanWorkspaceFollower(this, workspace ? *workspace : NSWorkspace::sharedWorkspace())),
      rotor_(new ZQFanStatusRotorView(this, std::move(clock))) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  layoutIcon();
  // Like a subview, the view shows with its parent, even one already on screen.
  if (parent) show();
}

ZQFanStatusContentView::~ZQFanStatusContentView() = default;

double ZQFanStatusContentView::preferredWidth(const ZQFanMenuReadout& readout) {
  return ZQFanStatusGeometry(toLines(readout.lines)).width;
}

void ZQFanStatusContentView::update(const ZQFanMenuReadout& readout, double rpm, bool animates, double validFor) {
  QStringList lines = toLines(readout.lines);
  if (lines != lines_) {
    lines_ = std::move(lines);
    geometry_ = ZQFanStatusGeometry(lines_);
    updateGeometry();
    layoutIcon();
    QWidget::update();
  }
  // Passed on even when the lines are unchanged, since each call renews the time for which the
  // speed is valid.
  rotor_->update(rpm, animates, validFor);
}

void ZQFanStatusContentView::shutdown() {
  rotor_->shutdown();
  delete workspace_;
}

bool ZQFanStatusContentView::isAnimating() const { return rotor_->animating(); }
void ZQFanStatusContentView::setAnimatingChanged(std::function<void(bool)> changed) {
  rotor_->animatingChanged = std::move(changed);
}
double ZQFanStatusContentView::iconAngle() const { return rotor_->angle(); }
QRect ZQFanStatusContentView::iconFrame() const { return rotor_->geometry(); }
int ZQFanStatusContentView::observerCount() const {
  return (workspace_ ? workspace_->observerCount() : 0) + (rotor_->followsOcclusion() ? 1 : 0);
}
QString ZQFanStatusContentView::artworkKey() const { return rotor_->artworkKey(); }
int ZQFanStatusContentView::artworkRenders() const { return rotor_->renders(); }

QSize ZQFanStatusContentView::sizeHint() const {
  return {int(std::ceil(geometry_.width)), int(NSStatusBar::thickness)};
}

void ZQFanStatusContentView::resizeEvent(QResizeEvent*) { layoutIcon(); }

void ZQFanStatusContentView::layoutIcon() {
  const QRectF bounds(rect());
  const double side = geometry_.iconSize;
  // Without text the icon is centred: a width of 40 and a side of 18 put it at 11. With text it
  // moves to the left inset to leave room for the rows.
  const double left = lines_.isEmpty() ? bounds.center().x() - side / 2 : bounds.left() + geometry_.inset;
  rotor_->setGeometry(QRectF(left, bounds.center().y() - side / 2, side, side).toRect());
}

void ZQFanStatusContentView::paintEvent(QPaintEvent* event) {
  NSStatusBarButton* button = statusButton(parentWidget());
  if (!button) return;
  // Frames of the turning icon repaint only its square: no text lies there, so skip the work.
  const std::vector<ZQFanStatusGeometry::Row> rows = geometry_.rows(QRectF(rect()));
  const QRegion& dirty = event->region();
  // toAlignedRect() rounds outwards, so a row that covers only part of a pixel still counts as
  // touched. With no rows the test holds too, and nothing is drawn.
  if (std::none_of(rows.begin(), rows.end(), [&](const auto& row) { return dirty.intersects(row.frame.toAlignedRect()); }))
    return;
  QPainter painter(this);
  painter.setClipRect(rect());
  painter.setFont(geometry_.font);
  painter.setPen(button->contentTintColor());
  const QFontMetricsF metrics(geometry_.font);
  for (const ZQFanStatusGeometry::Row& row : rows) {
    const double top = row.frame.center().y() - metrics.height() / 2;
    // drawText() takes the baseline, not the top. For a row centred at 11, a font height of 14 and
    // an ascent of 11, the top is 4 and the baseline 15.
    painter.drawText(QPointF(row.frame.left(), top + metrics.ascent()), row.text);
  }
}
