#pragma once
// The popover's shared building blocks: its colours, the card frame, the action button style, the
// icon button, the error banner, the empty state, the loading row and the footer bar.
//
// Texts from outside (error messages) are plain text. Widgets that show catalog texts re-read them
// in `sync()` (or `setError`), which the popover calls again on every language change. Main thread only.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "ZQToolButton.h"
#include "ZQToolText.h"

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;
class ZQFanService;

namespace ZQFanPanelColor {
// The platform's orange (errors, hot readings) and green (enabled service), light or dark.
QColor orange(const QWidget* widget);
QColor green(const QWidget* widget);
// The same colours for texts and symbols, following a later change of appearance.
ZQToolForeground orangeForeground();
ZQToolForeground greenForeground();
}  // namespace ZQFanPanelColor

// The popover card: a column with the given spacing, inset 14, on the card colour in a continuous
// rounded rectangle of radius 16 outlined inside by a 1-pt border.
class ZQFanPopoverCard : public QWidget {
 public:
  static constexpr qreal cornerRadius = 16;
  static constexpr int padding = 14;

  explicit ZQFanPopoverCard(int spacing, QWidget* parent = nullptr);
  QVBoxLayout* column() const { return column_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* column_;
};

// The popover's action button style: the tool kit's button style at 11 pt semibold, padded 11 and 7,
// radius 8, drawn at 0.7 while pressed; white on blue when prominent, blue on soft blue otherwise. It
// has no disabled look.
class ZQFanMenuActionStyle : public ZQToolButtonStyle {
 public:
  static constexpr Metrics actionMetrics{11, QMargins(11, 7, 11, 7), 8, 0.7};
  static constexpr qreal cornerRadius = actionMetrics.cornerRadius;
  static constexpr qreal pressedOpacity = actionMetrics.pressedOpacity;

  explicit ZQFanMenuActionStyle(Prominence prominence) : ZQToolButtonStyle(prominence, actionMetrics) {}
};

// A tool button in the action style; its accessible name starts as its text.
class ZQFanPopoverActionButton : public ZQToolButton {
 public:
  using Kind = Prominence;
  explicit ZQFanPopoverActionButton(Kind kind, const QString& text = {}, QWidget* parent = nullptr);
};

// A borderless 28 x 28 icon button: the symbol at 12 pt medium in the secondary colour, centred. Its
// title is its tool tip and accessible name; the symbol name is kept in the "symbol" property.
class ZQFanPopoverIconButton : public QAbstractButton {
 public:
  static constexpr int side = 28;

  ZQFanPopoverIconButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);
  QString symbol() const { return symbol_; }
  void setTitle(const QString& title);

  QSize sizeHint() const override { return {side, side}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
};

// The error banner: "exclamationmark.circle" and the text in 10 pt orange, wrapping, inset 11, on
// orange at 0.07 in a rounded rectangle of radius 11. `setError` takes the raw message and shows it
// through the catalog's source lookup; none hides the banner.
class ZQFanPopoverErrorBanner : public QWidget {
 public:
  explicit ZQFanPopoverErrorBanner(QWidget* parent = nullptr);
  void setError(const std::optional<std::string>& error);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::optional<std::string> error_;
  ZQToolLabel* symbol_;
  ZQToolText* text_;
};

// The empty-state box in the card frame: the symbol and title at 12 pt semibold over the detail at
// 11 pt secondary. Texts are given already localized.
class ZQFanPopoverEmptyState : public ZQFanPopoverCard {
 public:
  ZQFanPopoverEmptyState(const QString& title, const QString& detail, const QString& symbol, QWidget* parent = nullptr);
  void setTexts(const QString& title, const QString& detail);

 private:
  ZQToolText* title_;
  ZQToolText* detail_;
};

// A loading row: the small spinner and a text at 12 pt, `spacing` apart, inset by `margins`.
class ZQFanLoadingRow : public QWidget {
 public:
  ZQFanLoadingRow(const QString& text, int spacing, const QMargins& margins, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const;

 private:
  ZQToolText* text_;
};

// The footer bar of the popover's dashboard: the clock and "已开机 …", then refresh, settings and quit.
// Refresh starts the service's refresh; the other two run the actions they were given (showing the
// settings page; raising the quit confirmation).
class ZQFanPopoverFooter : public QWidget {
 public:
  ZQFanPopoverFooter(ZQFanService& fans, std::function<void()> showSettings, std::function<void()> confirmQuit,
                  QWidget* parent = nullptr);
  void sync();
  QString uptimeLine() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZQFanService& fans_;
  ZQToolText* uptime_;
  ZQFanPopoverIconButton* refresh_;
  ZQFanPopoverIconButton* settings_;
  ZQFanPopoverIconButton* quit_;
};

// A 1-line symbol-and-text label whose text can change (the symbol and the text share font and colour).
QWidget* zqFanSymbolText(const QString& symbol, ZQToolText* text, const QFont& symbolFont, ZQToolForeground foreground,
                         int spacing = 5);

// Shows or hides an element inside its panel. An element without a parent is never made a window of its own:
// it is only hidden, and whoever shows it decides.
void zqShowInPanel(QWidget* element, bool shown);
