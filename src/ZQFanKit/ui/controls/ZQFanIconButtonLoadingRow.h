#pragma once
// The borderless icon button, the loading row and the symbol-and-text row both panels are built from,
// and showing an element inside its panel.
//
// Texts are given already localized; the page that holds a piece sets them again on a language change.
// Main thread only.

#include <QAbstractButton>
#include <QFont>
#include <QMargins>
#include <QString>
#include <QWidget>

#include "ZQToolText.h"

// A borderless 28 x 28 icon button: the symbol at 12 pt medium in the secondary colour, centred. Its
// title is its tool tip and accessible name; the symbol name is kept in the "symbol" property.
class ZQFanIconButton : public QAbstractButton {
 public:
  static constexpr int side = 28;

  ZQFanIconButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);
  QString symbol() const { return symbol_; }
  void setTitle(const QString& title);

  QSize sizeHint() const override { return {side, side}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
};

// A loading row ("loadingRow"): the small spinner and a text at 12 pt, `spacing` apart, inset by `margins`.
class ZQFanLoadingRow : public QWidget {
 public:
  ZQFanLoadingRow(const QString& text, int spacing, const QMargins& margins, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const;

 private:
  ZQToolText* text_;
};

// A 1-line symbol-and-text label whose text can change (the symbol and the text share font and colour).
QWidget* zqFanSymbolText(const QString& symbol, ZQToolText* text, const QFont& symbolFont, ZQToolForeground foreground,
                         int spacing = 5);

// Shows or hides an element inside its panel. An element without a parent is never made a window of its own:
// it is only hidden, and whoever shows it decides.
void zqShowInPanel(QWidget* element, bool shown);
