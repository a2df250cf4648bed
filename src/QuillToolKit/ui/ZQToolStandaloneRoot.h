#pragma once
// The chrome of a tool application's main window: a header (the application's artwork, its name and a
// subtitle, and a button that switches between the dashboard and the settings page), a hairline
// divider and the page, on the page background. Everything inside sees zqToolEmbedded false (surfaces
// paint their fills) and inherits the ink colour as foreground.
//
// Header: 26 pt left and right, 18 pt top and bottom, items 12 pt apart: a 44 x 44 tile, the main
// bundle's "ZQAppIconArtwork.png" stretched (read again each time the header is rebuilt) or, when there
// is none or it cannot be read, the white 22-pt semibold `symbol` on a square blue tile; the name
// (20 pt semibold) over the subtitle (11 pt, secondary), 3 pt apart; a flexible gap; and the 34 x 34
// switch button (the 15-pt "arrow.left" while settings are shown, "gearshape" otherwise, on a radius-9
// card fill).
// The subtitle and the button's accessible name are looked up in the application's own string table
// by key, the key itself when missing: subtitle "偏好设置" on the settings page and "本地优先 · 自由使用"
// otherwise; button "返回工具" on the settings page and "偏好设置" otherwise. The table is the main
// bundle's for the process's preferred languages unless the application gives its own lookup
// (`setLocalizer`, for an interface language of its own); `retranslate`, or a LanguageChange event,
// reads the texts again.
//
// Page: the settings view in a vertical scroll view, inset 26 on every edge; otherwise the dashboard
// itself with no inset. Both pages are built once, kept, and swapped; the root starts on the dashboard
// and only its button switches pages.
//
// Tab and Shift-Tab visit the header's button and then the page's controls in reading order, each
// scrolled into view (ZQToolKeyboard). The root itself takes the focus when it is shown without a
// focused control, so that the first Tab reaches the first control; it is no Tab stop of its own.
//
// Takes ownership of both pages. Main thread only.

#include <QAbstractButton>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string_view>

#include "ZQBundle.h"

class QScrollArea;
class QStackedWidget;
class ZQToolText;

class ZQToolStandaloneRoot : public QWidget {
  Q_OBJECT
 public:
  ZQToolStandaloneRoot(const QString& name, const QString& symbol, QWidget* dashboard, QWidget* settings,
                       QWidget* parent = nullptr);

  bool showingSettings() const { return showingSettings_; }

  // The text for a key of the application's string table.
  using Localizer = std::function<QString(std::string_view key)>;
  // Replaces the lookup (an empty one restores the main bundle's) and reads the texts again.
  void setLocalizer(Localizer localizer);
  void retranslate();

  // The application artwork of `bundle`: its resource "ZQAppIconArtwork.png", or a null image when it
  // is missing or unreadable.
  static QImage loadArtwork(const std::optional<ZQBundle>& bundle);

  QAbstractButton* switchButton() const { return switchButton_; }
  QString subtitle() const;
  QScrollArea* settingsScrollArea() const { return settingsScroll_; }

 signals:
  void showingSettingsChanged(bool showingSettings);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  class Tile;
  class SwitchButton;

  void rebuildHeader();
  QString localized(const char* key) const;

  QString symbol_;
  Localizer localizer_;
  bool showingSettings_ = false;
  Tile* tile_;
  ZQToolText* subtitle_;
  QAbstractButton* switchButton_;
  QStackedWidget* pages_;
  QScrollArea* settingsScroll_;
};
