#include "ZQToolCard.h"

#include <QChildEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ZQToolEnvironment.h"
#include "ZQToolSurface.h"
#include "ZQToolTheme.h"

// The border lies over the content, so it is a transparent child kept on top of its siblings. It is
// masked to the pixels its stroke may touch: content that repaints often (a turning rotor) then
// repaints no border over it, away from the card's edge.
class ZQToolCard::Border : public QWidget {
 public:
  explicit Border(QWidget* card) : QWidget(card) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { setMask(zqBorderReach(rect(), ZQToolCard::cornerRadius)); }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    zqStrokeBorder(painter, QRectF(rect()), ZQToolCard::cornerRadius, ZQToolTheme::border(this));
  }
};

ZQToolCard::ZQToolCard(qreal padding, QWidget* content, QWidget* parent)
    : QWidget(parent), padding_(padding), content_(content) {
  const int inset = qRound(padding);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(inset, inset, inset, inset);
  layout->setSpacing(0);
  if (content_) layout->addWidget(content_, 0, zqFlexibleAlignment(content_, Qt::AlignLeading | Qt::AlignVCenter));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  border_ = new Border(this);
  border_->raise();
  ZQToolEnvironmentWatcher::watchEmbedded(this, [this](bool) { update(); });
}

void ZQToolCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  zqToolSurface(painter, zqContinuousRoundedRect(QRectF(rect()), cornerRadius), ZQToolSurface::card, this);
}

void ZQToolCard::resizeEvent(QResizeEvent* event) {
  border_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

void ZQToolCard::childEvent(QChildEvent* event) {
  // A child added later must not cover the border.
  if (event->added() && border_ && event->child() != border_ && event->child()->isWidgetType()) border_->raise();
  QWidget::childEvent(event);
}
