/*
 * Paints one-line and wrapped texts, and symbols with a title, at sizes derived from the font.
 * Layouts ask sizeHint and heightForWidth; for a text that wraps as needed, followWidth also
 * adapts the vertical size policy when the text, width or font changes. Measuring and painting
 * both ask wrapsAt, so they agree on whether a text wraps. Colours are resolved at each paint, and
 * both widgets draw through zqDrawText, which keeps the widget's direction apart from the text's
 * own.
 */
#include "ZQToolText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>

#include "ZQSymbolImage.h"
#include "ZQToolTheme.h"

void zqDrawText(QPainter& painter, const QRect& rect, int flags, const QString& text, Qt::LayoutDirection layoutDirection) {
  if (!(flags & Qt::AlignAbsolute)) {
    const bool rtl = layoutDirection == Qt::RightToLeft;
    int horizontal = flags & Qt::AlignHorizontal_Mask;
    if (horizontal == Qt::AlignLeading) horizontal = rtl ? Qt::AlignRight : Qt::AlignLeft;
    else if (horizontal == Qt::AlignTrailing) horizontal = rtl ? Qt::AlignLeft : Qt::AlignRight;
    // The side is settled here and marked absolute, because the painter gets the text's own
    // direction below and would otherwise mirror the alignment by it: an Arabic text in a
    // left-to-right layout would land on the right instead of the left.
    flags = (flags & ~int(Qt::AlignHorizontal_Mask)) | horizontal | Qt::AlignAbsolute;
  }
  painter.save();
  painter.setLayoutDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  painter.drawText(rect, flags, text);
  painter.restore();
}

QString zqPlainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QColor ZQToolForeground::resolve(const QWidget* widget) const {
  const bool dark = dark_.isValid() && ZQToolTheme::appearance(widget) == ZQToolTheme::Appearance::dark;
  QColor color = !fixed_ ? ZQToolTheme::primary(widget) : dark ? dark_ : color_;
  color.setAlphaF(color.alphaF() * opacity_);
  return color;
}

ZQToolText::ZQToolText(const QString& text, const QFont& font, ZQToolForeground foreground, Wrap wrap, QWidget* parent)
    : QWidget(parent), text_(text), foreground_(foreground), wrap_(wrap) {
  setFont(font);
  QSizePolicy policy(QSizePolicy::Preferred, wrap == Wrap::words ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  policy.setHeightForWidth(wrap != Wrap::none);
  setSizePolicy(policy);
  setAccessibleName(text);
}

void ZQToolText::setText(const QString& text) {
  if (text == text_) return;
  // A one-line text's size is its advance alone: a new text as wide (a new reading of as many digits)
  // lays nothing out again.
  const QSize before = wrap_ == Wrap::none ? sizeHint() : QSize();
  text_ = text;
  setAccessibleName(text);
  followWidth();
  // A wrapping text asks for a new layout in any case, since its height can change while its size
  // hint stays the same.
  if (wrap_ != Wrap::none || sizeHint() != before) updateGeometry();
  update();
}

void ZQToolText::setForeground(ZQToolForeground foreground) {
  foreground_ = foreground;
  update();
}

void ZQToolText::setAlignment(Qt::Alignment horizontal) {
  alignment_ = horizontal & Qt::AlignHorizontal_Mask;
  update();
}

// Only asNeeded measures: a text 150 pixels wide stays on one line at width 150 and wraps at 149.
bool ZQToolText::wrapsAt(int width) const {
  if (wrap_ != Wrap::asNeeded) return wrap_ == Wrap::words;
  // The same measure as the ellipsis of a one-line text: wrapped exactly where it would be cut.
  return QFontMetrics(font()).horizontalAdvance(text_) > width;
}

void ZQToolText::followWidth() {
  if (wrap_ != Wrap::asNeeded) return;
  // One line is fixed, as a `none` text is, so that a layout spreads a taller row's room around it
  // alike; wrapped lines may grow to the height they need.
  const auto vertical = wrapsAt(width()) ? QSizePolicy::Preferred : QSizePolicy::Fixed;
  QSizePolicy policy = sizePolicy();
  // setSizePolicy makes the layout run again, which can resize the text and lead back here; the
  // unchanged policy ends that round.
  if (policy.verticalPolicy() == vertical) return;
  policy.setVerticalPolicy(vertical);
  setSizePolicy(policy);
}

int ZQToolText::textFlags(bool wraps) const {
  return int(alignment_) | (wraps ? int(Qt::AlignTop) | Qt::TextWordWrap : int(Qt::AlignVCenter));
}

QSize ZQToolText::sizeHint() const {
  const QFontMetrics metrics(font());
  // The added pixel keeps a text at its hinted width on one line: an advance of 80 gives 81, and
  // 80 is not over 81.
  if (wrap_ != Wrap::words) return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
  const QRect ideal = metrics.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::TextWordWrap, text_);
  return {ideal.width() + 1, std::max(metrics.height(), ideal.height())};
}

QSize ZQToolText::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  // Four average characters, or the whole text if that is shorter: at 7 pixels each, a hint of 200
  // gives 28 and a hint of 20 stays 20.
  const int narrow = std::min(sizeHint().width(), metrics.averageCharWidth() * 4);
  // Layouts ask heightForWidth for the real height; the minimum only keeps one line.
  return {wrap_ == Wrap::none ? 0 : narrow, metrics.height()};
}

int ZQToolText::heightForWidth(int width) const {
  const QFontMetrics metrics(font());
  if (!wrapsAt(width)) return metrics.height();
  const QRect needed = metrics.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::TextWordWrap, text_);
  return std::max(metrics.height(), needed.height());
}

void ZQToolText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(foreground_.resolve(this));
  painter.setFont(font());
  const QString shown =
      wrap_ == Wrap::none ? QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width()) : text_;
  zqDrawText(painter, rect(), textFlags(wrapsAt(width())), shown, layoutDirection());
}

void ZQToolText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  followWidth();
}

void ZQToolText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    followWidth();
    // The policy may stay as it is while the line height changes, so the layout is told in either
    // case.
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

ZQToolLabel::ZQToolLabel(const QString& symbol, const QString& title, const QFont& font, ZQToolForeground foreground,
                         QWidget* parent)
    : QWidget(parent), symbol_(symbol), title_(title), foreground_(foreground) {
  setFont(font);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(title);
}

void ZQToolLabel::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  setAccessibleName(title);
  updateGeometry();
  update();
}

// No new layout is needed, as the symbol's square depends on the font alone.
void ZQToolLabel::setSymbol(const QString& symbol) {
  symbol_ = symbol;
  update();
}

// Needs a font sized in pixels: QFont::pixelSize gives -1 for one set in points.
qreal ZQToolLabel::symbolSide() const { return ZQSymbolImage::size(font().pixelSize()).width(); }

// Text of 11 pixels gets qRound(4.95) = 5, while 6 pixels would give 3 and is raised to 4.
int ZQToolLabel::spacing() const { return title_.isEmpty() ? 0 : std::max(4, qRound(font().pixelSize() * 0.45)); }

QSize ZQToolLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  const int textWidth = title_.isEmpty() ? 0 : metrics.horizontalAdvance(title_) + 1;
  const int side = qCeil(symbolSide());
  return {side + spacing() + textWidth, std::max(side, metrics.height())};
}

void ZQToolLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor color = foreground_.resolve(this);
  const qreal side = symbolSide();
  const QRectF symbolRect(0, (height() - side) / 2, side, side);
  ZQSymbolImage::draw(painter, symbol_, QStyle::visualRect(layoutDirection(), rect(), symbolRect.toAlignedRect()),
                      QFont::Weight(font().weight()), color, layoutDirection());
  if (title_.isEmpty()) return;
  // Rounds as sizeHint does, so at the hinted width the title fits uncut: with a side of 14,
  // spacing 5 and an advance of 60, the hint is 80 and 61 pixels remain for the text.
  const int textX = qCeil(side) + spacing();
  const QRect textRect = QStyle::visualRect(layoutDirection(), rect(), QRect(textX, 0, width() - textX, height()));
  painter.setPen(color);
  painter.setFont(font());
  zqDrawText(painter, textRect, Qt::AlignLeading | Qt::AlignVCenter,
             QFontMetrics(font()).elidedText(title_, Qt::ElideRight, textRect.width()), layoutDirection());
}

void ZQToolLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) updateGeometry();
  QWidget::changeEvent(event);
}
