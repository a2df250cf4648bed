#pragma once
// The standalone window of a tool application: titled, closable, minimizable and resizable, never
// smaller than 680 x 530, remembering its frame between launches under the name title + "MainWindow",
// and keeping one flag up to date that says whether it can be seen at all. The flag reaches the content
// as the environment value zqToolVisible through the hosted root, so window views stop animating and
// sampling while the window is minimized, closed or hidden.
//
// Visibility: closing makes it false at once (the window is still on screen when the close is
// announced); otherwise, on every minimize, restore, hide or change of exposure, it becomes "not
// minimized, shown and exposed". Full occlusion by other windows is not reported by most Linux
// desktops, so a covered window counts as visible unless the window system unexposes it. `show()` sets
// it true at once. Every assignment notifies, also when the value does not change.
//
// Closing only hides the window: it, its content and their state live until the ZQToolWindow is
// destroyed, and `show()` brings the same window back. Main thread only.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class ZQToolWindowVisibility : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool visible() const { return visible_; }
  // Stores the value and emits `changed`, even when it is unchanged.
  void setVisible(bool visible);

 signals:
  void changed(bool visible);

 private:
  bool visible_ = true;
};

// The root of the window's content: writes zqToolVisible for its subtree from the visibility object,
// again on every change it announces.
class ZQToolHostedRoot : public QWidget {
 public:
  ZQToolHostedRoot(ZQToolWindowVisibility* visibility, QWidget* content, QWidget* parent = nullptr);
};

class ZQToolWindow : public QObject {
  Q_OBJECT
 public:
  static constexpr QSize minimumSize{680, 530};

  // Builds the window around `content` (taking ownership) with a client area of `size`, restored from
  // the saved frame when there is one and centred on the primary screen otherwise. Does not show it.
  ZQToolWindow(const QString& title, QSize size, QWidget* content, QObject* parent = nullptr);
  ~ZQToolWindow() override;

  // Shows the window (restoring it when minimized), raises and activates it, and sets the visibility
  // to true at once.
  void show();

  QWidget* window() const { return window_.get(); }
  ZQToolWindowVisibility* visibility() const { return visibility_; }
  QString frameName() const { return frameName_; }

 private:
  class Frame;
  friend class Frame;

  void updateVisibility(bool willClose);
  void exposureMayHaveChanged();
  bool restoreFrame();
  void saveFrame();

  ZQToolWindowVisibility* visibility_;
  QString frameName_;
  std::unique_ptr<QWidget> window_;
  QTimer saveTimer_;
  bool shownAndExposed_ = false;
};
