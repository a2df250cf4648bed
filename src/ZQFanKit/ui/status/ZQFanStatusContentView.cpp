#include "ZQFanStatusContentView.h"

#include <QFontMetricsF>
#include <QImage>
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
#include "ZQFanRotorArtwork.h"
#include "ZQSymbolImage.h"
#include "ZQToolTheme.h"

namespace {

constexpr double maximumRpm = 30000;
constexpr double framesPerSecond = 30;
constexpr double renderScale = 4;
// Frames handed to the X server at once where it shows them itself, and how long before they run out
// more are handed over: about one wakeup a second instead of thirty.
constexpr double aheadSeconds = 1.5;
constexpr double aheadLead = 0.5;

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

NSStatusBarButton* statusButton(QWidget* widget) { return widget ? qobject_cast<NSStatusBarButton*>(widget) : nullptr; }

QStringList toLines(const std::vector<std::string>& lines) {
  QStringList result;
  result.reserve(qsizetype(lines.size()));
  for (const std::string& line : lines) result.push_back(QString::fromStdString(line));
  return result;
}

// What the tinted symbol depends on.
struct ArtworkKey {
  bool dark = false;
  NSBackgroundStyle style = NSBackgroundStyle::normal;
  bool highlighted = false;
  bool enabled = true;
  QRgb tint = 0;
  QSize size;
  bool operator==(const ArtworkKey&) const = default;
};

struct CachedArtwork {
  ArtworkKey key;
  QImage image;
  QPointF offset;
};

// What the frames kept on the server depend on besides the symbol: what lies under the icon.
struct BackgroundKey {
  ArtworkKey artwork;
  QRgb window = 0;
  QRgb highlight = 0;
  double ratio = 1;
  QPoint at;  // the icon's place in its window
  bool operator==(const BackgroundKey&) const = default;
};

}  // namespace

// The spinning icon: a template symbol rendered once for the button's state, turned into a frame per
// angle step (on the X server, the whole turn when the icon first turns there; else each when first
// needed); each frame of the turning icon shows one of those frames. Where the X server can show frames
// at its display refreshes itself, the icon hands it the frames of the coming second and a half and
// sleeps; a change of speed, expiry or state hands over new ones or stops them.
class ZQFanStatusRotorView final : public QWidget {
 public:
  ZQFanStatusRotorView(QWidget* parent, ZQFanMediaClock clock) : QWidget(parent), clock_(std::move(clock)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animator_ = std::make_unique<ZQFanAnimator>(
        this, framesPerSecond, [this] { return animationEnabled_ && rpm_ > 0 && expiresAt_ > clock_(); },
        [this] {
          Q_ASSERT(QThread::currentThread() == thread());
          const double now = clock_();
          angle_ = motion_.angle(now);
          if (!showAhead(now)) present();
        },
        [this] { apply(); });
    // Frames queued for a place the icon left show nothing: hand over new ones at the next frame.
    server_.setAheadDropped([this] {
      if (animator_) animator_->restFor(0);
    });
  }

  void update(double rpm, bool animates, double validFor) {
    rpm_ = std::isfinite(rpm) && rpm >= 0 && rpm <= maximumRpm ? rpm : 0;
    animationEnabled_ = animates;
    const double now = clock_();
    expiresAt_ = std::isfinite(validFor) && validFor >= 0 ? now + validFor : now;
    reconcile();
  }

  void shutdown() {
    animationEnabled_ = false;
    reconcile();
    animator_->stopFollowingOcclusion();
  }

  void reconcile() {
    animator_->reconcile();
    apply();
  }

  bool animating() const { return animator_->isRunning(); }
  std::function<void(bool)> animatingChanged;
  double angle() const { return server_.showingAhead() ? motion_.angle(clock_()) : angle_; }
  bool followsOcclusion() const { return animator_->followsOcclusion(); }
  QString artworkKey() const {
    if (!cached_) return {};
    const ArtworkKey& key = cached_->key;
    return QStringLiteral("%1/%2/%3/%4/{%5, %6}")
        .arg(key.dark ? QStringLiteral("dark") : QStringLiteral("light"), QString::number(int(key.style)),
             flag(key.highlighted), flag(key.enabled), QString::number(key.size.width()),
             QString::number(key.size.height()));
  }
  int renders() const { return renders_; }
  long long serverFrames() const { return server_.shown(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (paintingBackground_) return;
    // Whatever changes the icon or what lies under it repaints it: check the kept frames here, not
    // on every frame.
    const CachedArtwork* artwork = currentArtwork();
    if (!artwork) return;
    if (serverUsable_) checkBackground(*artwork);
    // While the server shows frames on its own, draw the one it shows about now.
    if (server_.showingAhead()) angle_ = motion_.angle(clock_());
    QPainter painter(this);
    frames_.draw(painter, QRectF(rect()), angle_);
    shownStep_ = frames_.step(angle_);
  }

 private:
  static constexpr const char* symbol = "fanblades";

  NSStatusBarButton* button() const {
    return statusButton(parentWidget() ? parentWidget()->parentWidget() : nullptr);
  }

  ArtworkKey artworkKeyFor(const NSStatusBarButton& button) const {
    return {ZQToolTheme::appearance(&button) == ZQToolTheme::Appearance::dark, button.backgroundStyle(),
            button.isHighlighted(), button.isEnabled(), button.contentTintColor().rgba(), size()};
  }

  // The tinted symbol for the button's current state, rendered when that state changed; every frame
  // is drawn from it.
  const CachedArtwork* currentArtwork() {
    NSStatusBarButton* button = this->button();
    if (!button) return nullptr;
    const ArtworkKey key = artworkKeyFor(*button);
    if (!cached_ || cached_->key != key) {
      frames_.clear();
      clearServer();
      cached_.reset();
      if (ZQSymbolImage::exists(symbol)) cached_ = centeredArtwork(*button, key);
    }
    return cached_ ? &*cached_ : nullptr;
  }

  // One frame: the symbol turned to the step's angle about the view's centre.
  void paintArtwork(QPainter& painter, const QRectF& bounds, double angle) const {
    if (!cached_) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(bounds.center());
    painter.rotate(angle);
    painter.translate(-bounds.center());
    painter.drawImage(bounds.translated(cached_->offset), cached_->image);
  }

  // Shows the icon at `angle_`: a copy of a frame kept on the X server where the strip allows it,
  // else a repaint of the icon's square. A frame of the step already shown costs nothing.
  void present() {
    const int step = frames_.step(angle_);
    if (step == shownStep_) return;
    if (presentOnServer(step)) {
      shownStep_ = step;
      return;
    }
    QWidget::update();
  }

  bool presentOnServer(int step) {
    if (!serverUsable_) return false;
    if (server_.show(step)) return true;
    const CachedArtwork* artwork = currentArtwork();
    if (!artwork) return false;
    checkBackground(*artwork);
    if (!background_) background_ = renderBackground(backgroundKey_.ratio);
    // The whole turn goes to the server at once: no later frame loads anything, and the server is
    // asked once whether it has taken them all.
    const int steps = int(std::lround(360 / frames_.stepDegrees()));
    for (int each = 0; each < steps; ++each) {
      if (server_.has(each)) continue;
      const QImage& art = frames_.frame(size(), backgroundKey_.ratio, layoutDirection(), each);
      if (art.isNull()) return false;
      QImage frame = *background_;
      {
        QPainter painter(&frame);
        painter.drawImage(QPointF(0, 0), art);
      }
      if (!server_.load(each, frame)) return false;
    }
    return server_.show(step);
  }

  // Drops the frames on the server; frames queued there show nothing, and new ones are handed over at
  // the next frame.
  void clearServer() {
    const bool ahead = server_.showingAhead();
    server_.clear();
    if (ahead && animator_) animator_->restFor(0);
  }

  // Hands the server the frames of the coming second and a half where it shows them itself (the turn
  // must be there), and rests until shortly before they run out, or until the speed expires.
  bool showAhead(double now) {
    if (!serverUsable_ || !animator_->isRunning() || !server_.has(frames_.step(angle_))) return false;
    const double until = std::min(aheadSeconds, expiresAt_ - now);
    const std::optional<double> last = server_.showAhead(
        until, framesPerSecond, [this, now](double offset) { return frames_.step(motion_.angle(now + offset)); });
    if (!last) return false;
    aheadMotion_ = motion_;
    aheadUntil_ = now + *last;
    shownStep_ = -1;
    animator_->restFor(until < aheadSeconds ? until : std::max(*last - aheadLead, 1 / framesPerSecond));
    return true;
  }

  // Drops the frames kept on the server when what lies under the icon changed.
  void checkBackground(const CachedArtwork& artwork) {
    NSStatusBarButton* button = this->button();
    if (!button) return;
    const BackgroundKey key{artwork.key, window()->palette().color(QPalette::Window).rgba(),
                            button->palette().color(QPalette::Highlight).rgba(), window()->devicePixelRatioF(),
                            mapTo(window(), QPoint(0, 0))};
    if (background_ && key == backgroundKey_) return;
    clearServer();
    background_.reset();
    backgroundKey_ = key;
  }

  // What the window shows under the icon, drawn by Qt without the icon.
  QImage renderBackground(double ratio) {
    QImage image(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    paintingBackground_ = true;
    window()->render(&image, QPoint(), QRegion(QRect(mapTo(window(), QPoint(0, 0)), size())),
                     QWidget::DrawWindowBackground | QWidget::DrawChildren);
    paintingBackground_ = false;
    return image;
  }

  // Sets the motion to what the rule allows now; repaints only when the angle drawn changes.
  void apply() {
    if (animator_->isRunning() != reportedRunning_) {
      reportedRunning_ = animator_->isRunning();
      if (animatingChanged) animatingChanged(reportedRunning_);
    }
    const double now = clock_();
    motion_.update(rpm_, animator_->mayMove(), now);
    const double angle = motion_.angle(now);
    if (server_.showingAhead()) {
      angle_ = angle;
      // The frames queued stay right while the motion and the time they were made for hold.
      const bool running = animator_->isRunning();
      if (running && motion_ == aheadMotion_ && expiresAt_ >= aheadUntil_) return;
      if (running && showAhead(now)) return;
      const int step = frames_.step(angle_);
      server_.stopAhead(step);
      if (running) animator_->restFor(0);
      if (server_.has(step)) {
        shownStep_ = step;
        return;
      }
      shownStep_ = -1;
      present();
      return;
    }
    if (angle == angle_) return;
    angle_ = angle;
    present();
  }

  // The symbol tinted as the button tints templates, at 4x, moved so that its visual centre (the
  // centroid of its ink) sits on the centre of the view.
  std::optional<CachedArtwork> centeredArtwork(const NSStatusBarButton& button, const ArtworkKey& key) {
    const QRectF bounds(rect());
    const int n = int(std::floor(renderScale * bounds.width()));
    if (n <= 0) return std::nullopt;
    QImage mask(n, n, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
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
    const std::optional<QPointF> centroid = ZQFanRotorBladeArtwork::alphaCentroid(image);
    if (!centroid) return std::nullopt;
    ++renders_;
    image.setDevicePixelRatio(renderScale);
    return CachedArtwork{key, image, bounds.center() - *centroid / renderScale};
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
  ZQFanRotorFrames frames_{[this](QPainter& painter, const QRectF& bounds, double angle) {
    paintArtwork(painter, bounds, angle);
  }};
  NSStatusBarServerFrames server_{this};
  const bool serverUsable_ = NSStatusBarServerFrames::available();
  BackgroundKey backgroundKey_;
  std::optional<QImage> background_;  // what lies under the icon, for backgroundKey_
  bool paintingBackground_ = false;
  int shownStep_ = -1;  // the step on screen, -1 when unknown
  ZQFanRotorMotion aheadMotion_;  // what the frames queued on the server were made from
  double aheadUntil_ = 0;  // when the last of them comes
  std::unique_ptr<ZQFanAnimator> animator_;
};

ZQFanStatusContentView::ZQFanStatusContentView(QWidget* parent, ZQFanMediaClock clock, NSWorkspace* workspace)
    : QWidget(parent),
      // The root of the status item's views: it passes the workspace's reduce motion and sleep down.
      workspace_(new ZQFanWorkspaceFollower(this, workspace ? *workspace : NSWorkspace::sharedWorkspace())),
      rotor_(new ZQFanStatusRotorView(this, std::move(clock))) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (parent) parent->installEventFilter(this);
  fillParent();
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
long long ZQFanStatusContentView::serverFrames() const { return rotor_->serverFrames(); }

QSize ZQFanStatusContentView::sizeHint() const {
  return {int(std::ceil(geometry_.width)), int(NSStatusBar::thickness)};
}

bool ZQFanStatusContentView::event(QEvent* event) {
  // The place to fill moves with the parent.
  if (event->type() == QEvent::ParentAboutToChange && parentWidget()) parentWidget()->removeEventFilter(this);
  if (event->type() == QEvent::ParentChange && parentWidget()) {
    parentWidget()->installEventFilter(this);
    fillParent();
  }
  return QWidget::event(event);
}

bool ZQFanStatusContentView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) fillParent();
  return QWidget::eventFilter(watched, event);
}

void ZQFanStatusContentView::fillParent() {
  // Left at its own size, the view would keep the size it had before the item had its length, and
  // clip away the text laid out for that length.
  if (QWidget* parent = parentWidget()) setGeometry(parent->rect());
}

void ZQFanStatusContentView::resizeEvent(QResizeEvent*) { layoutIcon(); }

void ZQFanStatusContentView::layoutIcon() {
  const QRectF bounds(rect());
  rows_ = geometry_.rows(bounds);
  textFrame_ = QRect();
  for (const ZQFanStatusGeometry::Row& row : rows_) textFrame_ |= row.frame.toAlignedRect();
  const double side = geometry_.iconSize;
  const double left = lines_.isEmpty() ? bounds.center().x() - side / 2 : bounds.left() + geometry_.inset;
  rotor_->setGeometry(QRectF(left, bounds.center().y() - side / 2, side, side).toRect());
}

void ZQFanStatusContentView::paintEvent(QPaintEvent* event) {
  // Frames of the turning icon repaint only its square: no text lies there, so skip the work.
  if (!event->region().intersects(textFrame_)) return;
  NSStatusBarButton* button = statusButton(parentWidget());
  if (!button) return;
  QPainter painter(this);
  painter.setClipRect(rect());
  const QFontMetricsF metrics(geometry_.font);
  const auto drawRows = [&](QPainter& on) {
    on.setFont(geometry_.font);
    for (const ZQFanStatusGeometry::Row& row : rows_) {
      const double top = row.frame.center().y() - metrics.height() / 2;
      on.drawText(QPointF(row.frame.left(), top + metrics.ascent()), row.text);
    }
  };
  const QColor ink = button->contentTintColor();
  if (devicePixelRatioF() >= 2) {
    painter.setPen(ink);
    drawRows(painter);
    return;
  }
  // Below 2x the light face's stems are thinner than a pixel and come out a pale grey beside the icon.
  // Laid twice into a coverage mask, each pixel's coverage c becomes 1 - (1 - c)^2: the strokes reach
  // the label colour the icon has while keeping their light shapes.
  const double ratio = devicePixelRatioF();
  QImage mask((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  mask.setDevicePixelRatio(ratio);
  mask.fill(Qt::transparent);
  {
    QPainter coverage(&mask);
    coverage.setPen(Qt::black);
    drawRows(coverage);
    drawRows(coverage);
    coverage.setCompositionMode(QPainter::CompositionMode_SourceIn);
    coverage.fillRect(rect(), ink);
  }
  painter.drawImage(QPoint(0, 0), mask);
}
