#include "ZQToolAlert.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "NSWindowServer.h"
#include "ZQToolButton.h"
#include "ZQToolShadow.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {
constexpr int titleSpacing = 6;
constexpr int buttonsSpacing = 18;
constexpr int buttonSpacing = 10;
// The shadow: blurred over 12, 4 below the alert, black at this opacity, within this margin of it.
constexpr qreal shadowBlur = 12;
constexpr qreal shadowDrop = 4;
constexpr qreal shadowOpacity = 0.3;
constexpr int shadowMargin = 16;
}  // namespace

// The alert's shadow on the window it opens over: a child laid over that window's content, taking no
// input, that paints the blurred silhouette of the alert where the alert stands.
class ZQToolAlert::Shadow : public QWidget {
 public:
  explicit Shadow(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("alertShadow"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }
  // Places the shadow around `alert` (screen coordinates), over everything else in the window.
  void place(const QRect& alert) {
    const QRect around = alert.adjusted(-shadowMargin, -shadowMargin, shadowMargin, shadowMargin);
    setGeometry(QRect(parentWidget()->mapFromGlobal(around.topLeft()), around.size()));
    raise();
    show();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const qreal ratio = devicePixelRatioF();
    if (image_.isNull() || image_.size() != (QSizeF(size()) * ratio).toSize() || image_.devicePixelRatio() != ratio) {
      const QRectF alert = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
      image_ = zqToolShadow(zqContinuousRoundedRect(alert, cornerRadius), size(), ratio, shadowBlur, QPointF(0, shadowDrop));
    }
    QPainter painter(this);
    painter.setOpacity(shadowOpacity);
    painter.drawImage(QPointF(0, 0), image_);
  }

 private:
  QImage image_;
};

ZQToolAlert::ZQToolAlert(const QString& title, const QString& message, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(title);
  if (parent) {
    setLayoutDirection(parent->layoutDirection());
    setLocale(parent->locale());
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(padding, padding, padding, padding);
  column->setSpacing(0);
  title_ = new ZQToolText(title, ZQToolTheme::font(13, QFont::DemiBold));
  title_->setObjectName(QStringLiteral("alertTitle"));
  message_ = new ZQToolText(message, ZQToolTheme::font(11), ZQToolForeground::secondary());
  message_->setObjectName(QStringLiteral("alertMessage"));
  column->addWidget(title_);
  column->addSpacing(titleSpacing);
  column->addWidget(message_);
  column->addSpacing(buttonsSpacing);
  buttons_ = new QHBoxLayout;
  buttons_->setSpacing(buttonSpacing);
  buttons_->addStretch(1);
  column->addLayout(buttons_);
  fitToText();
}

ZQToolAlert::~ZQToolAlert() { delete shadow_.data(); }

QAbstractButton* ZQToolAlert::addButton(const QString& text, Role role) {
  auto* button = new ZQToolButton(text, role == Role::destructive ? ZQToolButton::Prominence::destructive
                                                                   : ZQToolButton::Prominence::plain);
  buttons_->addWidget(button);
  roles_.emplace_back(button, role);
  connect(button, &QAbstractButton::clicked, this, [this, button, role] {
    emit clicked(button);
    if (role == Role::destructive) accept();
    else reject();
  });
  fitToText();
  return button;
}

ZQToolAlert::Role ZQToolAlert::role(const QAbstractButton* button) const {
  for (const auto& [held, role] : roles_)
    if (held == button) return role;
  return Role::cancel;
}

QString ZQToolAlert::title() const { return title_->text(); }
QString ZQToolAlert::message() const { return message_->text(); }

void ZQToolAlert::fitToText() {
  int row = 0;
  for (const auto& [button, role] : roles_) row += button->sizeHint().width();
  if (roles_.size() > 1) row += buttonSpacing * int(roles_.size() - 1);
  const int natural = std::max({title_->sizeHint().width(), message_->sizeHint().width(), row});
  const int text = std::min(natural, std::max(maximumTextWidth, row));
  const int width = text + 2 * padding;
  // A button added to the row leaves the column's measures stale until the next layout pass.
  layout()->invalidate();
  setFixedSize(width, layout()->heightForWidth(width));
}

void ZQToolAlert::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  // A shaped window: the shape cuts the fill to the rounded corners, leaving no edge pixel translucent.
  if (shaped_) painter.fillRect(rect(), ZQToolTheme::card(this));
  else painter.fillPath(zqContinuousRoundedRect(bounds, cornerRadius), ZQToolTheme::card(this));
  zqStrokeBorder(painter, bounds, cornerRadius, ZQToolTheme::primary(this, 0.15));
}

void ZQToolAlert::reshape() {
  shaped_ = !NSWindowServerComposites();
  if (shaped_) setMask(QRegion(zqContinuousRoundedRect(QRectF(rect()), cornerRadius).toFillPolygon().toPolygon()));
  else clearMask();
}

void ZQToolAlert::placeShadow() {
  if (!isVisible() || !parentWidget()) return;
  if (!shadow_) shadow_ = new Shadow(parentWidget()->window());
  shadow_->place(QRect(mapToGlobal(QPoint(0, 0)), size()));
}

void ZQToolAlert::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  placeShadow();
}

void ZQToolAlert::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (isVisible()) reshape();
  placeShadow();
}

void ZQToolAlert::hideEvent(QHideEvent* event) {
  delete shadow_.data();
  QDialog::hideEvent(event);
}

void ZQToolAlert::showEvent(QShowEvent* event) {
  // A compositor may have started or stopped since the alert was made.
  reshape();
  QDialog::showEvent(event);
  placeShadow();
  // A window of its own starts without the keyboard's mark; it takes its opener's.
  if (parentWidget() && parentWidget()->window()->testAttribute(Qt::WA_KeyboardFocusChange))
    setAttribute(Qt::WA_KeyboardFocusChange);
  for (const auto& [button, role] : roles_) {
    if (role != Role::cancel) continue;
    button->setFocus(Qt::ActiveWindowFocusReason);
    break;
  }
}

void ZQToolAlert::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    for (const auto& [button, role] : roles_) {
      if (!button->hasFocus()) continue;
      button->click();
      return;
    }
  }
  QDialog::keyPressEvent(event);
}
