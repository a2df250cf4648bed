#pragma once
// The two prompts that ask for the control service: the popover's helper prompt and the window's
// helper card. Neither knows the service: the page that holds one shows it the service's state with
// `sync` (again on every change and every language change; the button is disabled while busy) and
// answers its `enableRequested` by asking the service to enable the helper (which registers it, or
// opens the system's Login Items while approval is pending).
//
// Main thread only.

#include <QAbstractButton>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "ZQFanPanelPresenters.h"

class ZQFanService;
class ZQToolText;

// What a prompt shows: the helper's registration, whether a command runs, the sample's fan count.
struct ZQFanHelperState {
  ZQFanHelperStatus status = ZQFanHelperStatus::notRegistered;
  bool busy = false;
  std::optional<std::int64_t> fanCount;
};

// The state of `fans`, for the page that shows a prompt.
ZQFanHelperState zqFanHelperState(const ZQFanService& fans);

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

  virtual ZQFanPanelPresenters::HelperWording wording(ZQFanHelperStatus helperStatus) const = 0;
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

// The popover's prompt: a soft-blue panel (radius 14, inset 12, 9 apart), the symbol at 16 pt, and a
// plain action button ("helperPromptButton") named "启用风扇控制服务" in both wordings. It has no
// visibility rule of its own.
class ZQFanPopoverHelperPrompt : public ZQFanHelperPanel {
 public:
  explicit ZQFanPopoverHelperPrompt(QWidget* parent = nullptr);

 protected:
  ZQFanPanelPresenters::HelperWording wording(ZQFanHelperStatus helperStatus) const override;
  QString buttonAccessibleName(const ZQFanPanelPresenters::HelperWording& wording) const override;
  void paintEvent(QPaintEvent* event) override;
};

// The window's helper card: shown only while the service is not enabled on a Mac that may have fans
// (hidden, it takes no space); on the input surface (radius 14, inset 14, 12 apart), the symbol at
// 18 pt and a plain tool button ("helperCardButton").
class ZQFanHelperCard : public ZQFanHelperPanel {
 public:
  explicit ZQFanHelperCard(QWidget* parent = nullptr);

 protected:
  ZQFanPanelPresenters::HelperWording wording(ZQFanHelperStatus helperStatus) const override;
  QString buttonAccessibleName(const ZQFanPanelPresenters::HelperWording& wording) const override;
  std::optional<bool> wanted(const ZQFanHelperState& state) const override;
  void paintEvent(QPaintEvent* event) override;
};
