#pragma once
// The two prompts that ask for the control service: the popover's helper prompt and the window's
// helper card. Both press `enableHelper()` on the fan service (which registers the service, or opens
// the system's Login Items while approval is pending) and do nothing afterwards; both follow the
// service's `helperStatus` and `busy` and retranslate on `sync()` and on LanguageChange.
//
// Main thread only.

#include <QWidget>

class ZQFanMenuActionButton;
class ZQFanService;
class ZQToolButton;
class ZQToolText;

// The popover's prompt: a soft-blue panel (radius 14, inset 12, 9 apart) of "lock.shield", the title
// and detail of the status, and a plain action button ("helperPromptButton") disabled while busy. It
// has no visibility rule of its own; its callers show or hide it.
class ZQFanMenuHelperPrompt : public QWidget {
 public:
  explicit ZQFanMenuHelperPrompt(ZQFanService& fans, QWidget* parent = nullptr);
  void sync();

  QString title() const;
  QString detail() const;
  ZQFanMenuActionButton* button() const { return button_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  ZQFanService& fans_;
  ZQToolText* title_;
  ZQToolText* detail_;
  ZQFanMenuActionButton* button_;
};

// The window's helper card: shown only while the service is not enabled on a Mac that may have fans
// (hidden, it takes no space). On the input surface (radius 14, inset 14, 12 apart): "lock.shield" at
// 18 pt, the title and the wrapping detail, and a plain tool button ("helperCardButton") disabled while
// busy.
class ZQFanHelperCard : public QWidget {
 public:
  explicit ZQFanHelperCard(ZQFanService& fans, QWidget* parent = nullptr);
  void sync();

  QString title() const;
  QString detail() const;
  ZQToolButton* button() const { return button_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  ZQFanService& fans_;
  ZQToolText* title_;
  ZQToolText* detail_;
  ZQToolButton* button_;
};
