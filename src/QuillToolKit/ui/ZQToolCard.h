#pragma once
// A card: the content inset by `padding` on every edge, stretched to the full width offered (content
// that cannot grow sits at the leading edge), its height following the content; on the card surface in
// a continuous rounded rectangle of radius 20, with a 1-pt inside border in the border colour drawn over
// the content. The border is drawn also while embedded, when the fill is clear.
//
// The card takes ownership of `content`. Main thread only.

#include <QWidget>

class ZQToolCard : public QWidget {
 public:
  static constexpr qreal cornerRadius = 20;

  ZQToolCard(qreal padding, QWidget* content, QWidget* parent = nullptr);

  qreal padding() const { return padding_; }
  QWidget* content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  class Border;

  qreal padding_;
  QWidget* content_;
  Border* border_ = nullptr;
};
