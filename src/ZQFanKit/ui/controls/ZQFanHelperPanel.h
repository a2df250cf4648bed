#pragma once
// What the two prompts that ask for the control service share (the popover's helper prompt and the
// window's helper card). Neither knows the service: the page that holds one shows it the service's
// state with `sync` (again on every change and every language change; the button is disabled while
// busy) and answers its `enableRequested` by asking the service to enable the helper (which registers
// it, or opens the system's Login Items while approval is pending).
//
// Main thread only.

#include <QAbstractButton>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "ZQFanPageModel.h"
#include "ZQFanPanelPresenters.h"

class ZQToolText;

// What both prompts share: "lock.shield", the title over the detail, a gap and the button.
class ZQFanHelperPanel : public QWidget {
  Q_OBJECT
 public:
  void sync(const ZQFanHelperState& state);

  QString title() const;
  QString detail() const;
  QAbstractButton* button() const { return button_; }

 protected:
  struct Metrics {
    int padding;
    int spacing;
    int columnSpacing;
    int gap;  // least space before the button
    qreal symbolSize;
    qreal titleSize;
  };
  ZQFanHelperPanel(const Metrics& metrics, QAbstractButton* button, QWidget* parent);

  virtual ZQFanPanelPresenters::HelperWording wording(const ZQFanHelperState& state) const = 0;
  virtual QString buttonAccessibleName(const ZQFanPanelPresenters::HelperWording& wording) const = 0;
  // Whether the panel shows itself; none leaves that to its callers (the popover's prompt).
  virtual std::optional<bool> wanted(const ZQFanHelperState&) const { return std::nullopt; }

 signals:
  // The user pressed the button.
  void enableRequested();

 private:
  ZQToolText* title_;
  ZQToolText* detail_;
  QAbstractButton* button_;
};
