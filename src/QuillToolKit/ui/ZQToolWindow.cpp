#include "ZQToolWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <cmath>
#include <optional>

#include "ZQToolEnvironment.h"
#include "ZQUserDefaults.h"

void ZQToolWindowVisibility::setVisible(bool visible) {
  visible_ = visible;
  emit changed(visible);
}

ZQToolHostedRoot::ZQToolHostedRoot(ZQToolWindowVisibility* visibility, QWidget* content, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (content) layout->addWidget(content);
  ZQToolEnvironment::setVisible(this, visibility->visible());
  connect(visibility, &ZQToolWindowVisibility::changed, this, [this](bool visible) { ZQToolEnvironment::setVisible(this, visible); });
}

// The top-level widget: turns the window system's events into the window's notifications.
class ZQToolWindow::Frame : public QWidget {
 public:
  explicit Frame(ZQToolWindow* owner) : owner_(owner) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    owner_->saveFrame();
    owner_->updateVisibility(true);
    event->accept();
  }
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange) {
      const auto old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
      if ((old ^ windowState()) & Qt::WindowMinimized) owner_->updateVisibility(false);
    }
    QWidget::changeEvent(event);
  }
  void hideEvent(QHideEvent* event) override {
    owner_->exposureMayHaveChanged();
    QWidget::hideEvent(event);
  }
  void moveEvent(QMoveEvent* event) override {
    owner_->saveTimer_.start();
    QWidget::moveEvent(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    owner_->saveTimer_.start();
    QWidget::resizeEvent(event);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == windowHandle() && event->type() == QEvent::Expose) owner_->exposureMayHaveChanged();
    return false;
  }

 private:
  ZQToolWindow* owner_;
};

namespace {

std::string frameKey(const QString& name) { return "NSWindow Frame " + name.toStdString(); }

}  // namespace

ZQToolWindow::ZQToolWindow(const QString& title, QSize size, QWidget* content, QObject* parent)
    : QObject(parent), visibility_(new ZQToolWindowVisibility(this)), frameName_(title + "MainWindow") {
  auto frame = std::make_unique<Frame>(this);
  Frame* raw = frame.get();
  window_ = std::move(frame);
  window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint);
  window_->setWindowTitle(title);
  // The minimum applies to the client area: frame decorations belong to the window manager and are not
  // known before the window is shown.
  window_->setMinimumSize(minimumSize);
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new ZQToolHostedRoot(visibility_, content));

  window_->resize(size.expandedTo(minimumSize));
  if (!restoreFrame()) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect centred(QPoint(), window_->size());
      centred.moveCenter(screen->availableGeometry().center());
      window_->move(centred.topLeft());
    }
  }

  // From here on the frame is remembered: changes are saved shortly after they stop, and at close and
  // destruction.
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(250);
  connect(&saveTimer_, &QTimer::timeout, this, [this] { saveFrame(); });

  // The native window exists from the start, so its exposure can be watched before the first show.
  window_->winId();
  if (QWindow* handle = window_->windowHandle()) handle->installEventFilter(raw);
  saveTimer_.stop();
}

ZQToolWindow::~ZQToolWindow() {
  saveFrame();
  if (QWindow* handle = window_->windowHandle()) handle->removeEventFilter(window_.get());
  window_.reset();
}

void ZQToolWindow::show() {
  // There is no activation policy to set on this desktop: every shown window has its task-bar entry.
  if (window_->isMinimized()) window_->showNormal(); else window_->show();
  window_->raise();
  window_->activateWindow();
  visibility_->setVisible(true);
}

void ZQToolWindow::updateVisibility(bool willClose) {
  Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
  const QWindow* handle = window_->windowHandle();
  const bool visible = !willClose && !window_->isMinimized() && window_->isVisible() && handle && handle->isExposed();
  visibility_->setVisible(visible);
}

void ZQToolWindow::exposureMayHaveChanged() {
  // Exposure events come with every repaint region; only a change between seen and unseen counts.
  const QWindow* handle = window_->windowHandle();
  const bool now = window_->isVisible() && handle && handle->isExposed();
  if (now == shownAndExposed_) return;
  shownAndExposed_ = now;
  updateVisibility(false);
}

bool ZQToolWindow::restoreFrame() {
  const auto saved = ZQUserDefaults::standard().object(frameKey(frameName_));
  if (!saved || !saved->is_object()) return false;
  const auto number = [&](const char* key) -> std::optional<int> {
    const auto found = saved->find(key);
    if (found == saved->end() || !found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    if (!std::isfinite(value) || std::abs(value) > 1e6) return std::nullopt;
    return static_cast<int>(std::lround(value));
  };
  const auto x = number("x"), y = number("y"), w = number("width"), h = number("height");
  if (!x || !y || !w || !h || *w <= 0 || *h <= 0) return false;
  const QRect frame(*x, *y, std::max(*w, minimumSize.width()), std::max(*h, minimumSize.height()));
  // A frame saved on a screen that is gone is not restored: the window would open out of reach.
  bool onScreen = false;
  for (const QScreen* screen : QGuiApplication::screens()) onScreen = onScreen || screen->availableGeometry().intersects(frame);
  if (!onScreen) return false;
  window_->setGeometry(frame);
  return true;
}

void ZQToolWindow::saveFrame() {
  saveTimer_.stop();
  if (window_->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  const QRect frame = window_->geometry();
  ZQUserDefaults::standard().set(frameKey(frameName_),
                                 ZQJson{{"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}});
}
