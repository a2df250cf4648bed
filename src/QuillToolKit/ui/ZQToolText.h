#pragma once
// Text and labels of tool views.
//
// Texts are always plain: sensor names, error texts and file paths come from outside and are never
// interpreted as markup. A text is painted in a foreground resolved at paint time: the inherited
// foreground (the palette's window text, see ZQToolTheme::primary) at an opacity, its secondary level,
// a fixed colour that no surrounding foreground changes, or one colour for each appearance, chosen from
// the widget's appearance each time it paints. Alignment is leading (mirrored in
// right-to-left layouts).
//
// Main thread only.

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QPainter;

// Draws a plain text: leading and trailing in `flags` follow `layoutDirection` (the widget's), while
// the text's own direction follows its content, so a Latin sentence keeps its punctuation in place in
// a right-to-left layout and an Arabic one in a left-to-right layout.
void zqDrawText(QPainter& painter, const QRect& rect, int flags, const QString& text, Qt::LayoutDirection layoutDirection);

// A tool tip that shows `text` as written. Qt takes a tool tip that looks like markup for rich text;
// such a text comes back escaped inside a paragraph that keeps its spaces and line breaks, any other
// text unchanged.
QString zqPlainToolTip(const QString& text);

class ZQToolForeground {
 public:
  static ZQToolForeground primary(qreal opacity = 1) { return ZQToolForeground(false, {}, opacity); }
  static ZQToolForeground secondary() { return primary(0.5); }
  static ZQToolForeground color(const QColor& color, qreal opacity = 1) { return ZQToolForeground(true, color, opacity); }
  static ZQToolForeground color(const QColor& light, const QColor& dark) {
    return ZQToolForeground(true, light, 1, dark);
  }

  QColor resolve(const QWidget* widget) const;

 private:
  ZQToolForeground(bool fixed, QColor color, qreal opacity, QColor dark = {})
      : fixed_(fixed), color_(color), dark_(dark), opacity_(opacity) {}
  bool fixed_;
  QColor color_;
  QColor dark_;  // when valid, the colour in dark appearance
  qreal opacity_;
};

// A text. `wrap` words: as many lines as the width needs, never cut vertically (height for width);
// `none`: one line, cut at its end with an ellipsis when too long; `asNeeded`: laid out and painted
// exactly as `none` while the whole text fits on one line, and as `words` once it would be cut. A
// script drawn in a fallback font (Chinese, say) has taller lines than the interface font's, which a
// wrapping text makes room for; `asNeeded` keeps the interface font's line for a text that fits.
class ZQToolText : public QWidget {
 public:
  enum class Wrap { none, words, asNeeded };

  ZQToolText(const QString& text, const QFont& font, ZQToolForeground foreground = ZQToolForeground::primary(),
             Wrap wrap = Wrap::words, QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  void setForeground(ZQToolForeground foreground);
  Qt::Alignment alignment() const { return alignment_; }
  void setAlignment(Qt::Alignment horizontal);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wrap_ != Wrap::none; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool wrapsAt(int width) const;
  void followWidth();
  int textFlags(bool wraps) const;

  QString text_;
  ZQToolForeground foreground_;
  Wrap wrap_;
  Qt::Alignment alignment_ = Qt::AlignLeading;
};

// A label: a system symbol followed by a text on one line, both in the same foreground, the symbol set
// in the text's font size and weight. An empty text shows the symbol alone.
class ZQToolLabel : public QWidget {
 public:
  ZQToolLabel(const QString& symbol, const QString& title, const QFont& font,
              ZQToolForeground foreground = ZQToolForeground::primary(), QWidget* parent = nullptr);

  QString symbol() const { return symbol_; }
  QString title() const { return title_; }
  void setTitle(const QString& title);
  void setSymbol(const QString& symbol);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  qreal symbolSide() const;
  int spacing() const;

  QString symbol_;
  QString title_;
  ZQToolForeground foreground_;
};
