#include "ZQToolAlert.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "ZQToolButton.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {
constexpr int titleSpacing = 6;
constexpr int buttonsSpacing = 18;
constexpr int buttonSpacing = 10;
}  // namespace

ZQToolAlert::ZQToolAlert(const QString& title, const QString& message, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setWindowModality(Qt::WindowModal);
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
  painter.fillRect(rect(), ZQToolTheme::card(this));
  zqStrokeBorder(painter, QRectF(rect()), 0, ZQToolTheme::primary(this, 0.15));
}

void ZQToolAlert::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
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
