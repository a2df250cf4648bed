#pragma once
// The popover's own building blocks: the card frame, the action button style, the error banner, the
// empty state, the helper prompt, the footer bar and the quit confirmation. What the window uses too is in
// ZQFanIconButtonLoadingRow.h.
//
// Texts from outside (error messages) are plain text. None of them knows the service or the store: the
// popover hands each what it shows and hears what the user did through its signals; it gives each its
// catalog texts again on every language change (`retranslate`, `setTexts`; `setError` and `sync` show
// their value through the catalog as well). Main thread only.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "ZQFanHelperPanel.h"
#include "ZQFanIconButtonLoadingRow.h"
#include "ZQToolAlert.h"
#include "ZQToolButton.h"
#include "ZQToolText.h"

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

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

// The popover's prompt: a soft-blue panel (radius 14, inset 12, 9 apart), the symbol at 16 pt, and a
// plain action button ("helperPromptButton") named "启用风扇控制服务" in both wordings. It has no
// visibility rule of its own.
class ZQFanPopoverHelperPrompt : public ZQFanHelperPanel {
 public:
  explicit ZQFanPopoverHelperPrompt(QWidget* parent = nullptr);

 protected:
  ZQFanPanelPresenters::HelperWording wording(const ZQFanHelperState& state) const override;
  QString buttonAccessibleName(const ZQFanPanelPresenters::HelperWording& wording) const override;
  void paintEvent(QPaintEvent* event) override;
};

// The footer bar of the popover's dashboard: the clock and "已开机 …" for the uptime its page hands it,
// then refresh, settings and quit, which only tell what the user pressed (the page refreshes the
// samples, shows the settings page, raises the quit confirmation).
class ZQFanPopoverFooter : public QWidget {
  Q_OBJECT
 public:
  explicit ZQFanPopoverFooter(QWidget* parent = nullptr);
  // The buttons' titles in the interface language.
  void retranslate();
  // The machine's uptime in seconds, as the latest sample has it.
  void sync(double uptime);
  QString uptimeLine() const;

 signals:
  void refreshRequested();
  void settingsRequested();
  void quitRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZQToolText* uptime_;
  ZQFanIconButton* refresh_;
  ZQFanIconButton* settings_;
  ZQFanIconButton* quit_;
};

// The confirmation before quitting, the tool kit's alert: "确认退出 Ventora？" with its message, a "取消"
// choice that only closes it and holds the focus, and a destructive "退出 Ventora" choice that runs
// `quit` once. Opened window-modal over `parent` without blocking; the texts are read again at every
// opening.
class ZQFanQuitAlert : public QObject {
  Q_OBJECT
 public:
  ZQFanQuitAlert(QWidget* parent, std::function<void()> quit);

  void open();
  bool isOpen() const { return box_ != nullptr; }
  // The open alert and its two choices (null while closed), for hosts and tests.
  ZQToolAlert* box() const { return box_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  QAbstractButton* quitButton() const { return quit_; }

 signals:
  // The alert closed, by either choice or by Escape.
  void dismissed();

 private:
  QWidget* parent_;
  std::function<void()> quitAction_;
  QPointer<ZQToolAlert> box_;
  QPointer<QAbstractButton> cancel_;
  QPointer<QAbstractButton> quit_;
};
