#pragma once
// Settings pages are made of sections and rows.
//
// ZQToolSettingsCard: a card with padding 22 holding a leading-aligned column, 18 pt apart, of the
// heading (the symbol and the title at 15 pt semibold, both in blue whatever foreground surrounds it)
// and the content.
//
// ZQToolSettingsRow: a row, vertically centred, 20 pt apart, of a leading-aligned column (5 pt apart)
// of the title (12 pt semibold, inherited foreground) and the detail (10 pt, secondary level, wrapping
// onto as many lines as the width needs, never cut vertically), then the control pushed to the
// trailing edge and centred vertically on the whole row. A long detail makes the row taller instead of
// pushing the control away.
//
// Texts are shown as given (plain text). Both take ownership of their content. Main thread only.

#include <QString>
#include <QWidget>

#include "ZQToolCard.h"

class ZQToolLabel;
class ZQToolText;

class ZQToolSettingsCard : public ZQToolCard {
 public:
  ZQToolSettingsCard(const QString& title, const QString& symbol, QWidget* content, QWidget* parent = nullptr);

  ZQToolLabel* heading() const { return heading_; }

 private:
  ZQToolLabel* heading_;
};

class ZQToolSettingsRow : public QWidget {
 public:
  ZQToolSettingsRow(const QString& title, const QString& detail, QWidget* content, QWidget* parent = nullptr);

  ZQToolText* titleText() const { return title_; }
  ZQToolText* detailText() const { return detail_; }
  QWidget* control() const { return control_; }

 private:
  ZQToolText* title_;
  ZQToolText* detail_;
  QWidget* control_;
};
