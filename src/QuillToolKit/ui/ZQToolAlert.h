#pragma once
// The tool kit's alert: a modal question over a window, drawn in the tool look. A frameless dialog, a
// continuous rounded rectangle of radius 12 on the card colour with a hairline border, holds the title
// (13 pt semibold) over the message (11 pt, secondary), 6 apart, and below them, 18 further, the
// buttons at the trailing end, 10 apart, in the order they were added; 20 of padding all round. Its
// window is shaped to the rounded corners where the window server does not compose translucent
// windows. While it shows, a soft shadow falls around it on the window it opens over, painted by that
// window (so it needs no compositor). A cancel button is a plain tool button and takes the
// keyboard focus when the alert opens, showing its focus ring when the window the alert opens over
// shows the keyboard's focus (so an alert opened from the keyboard shows where Return and Space go, and
// one opened with the pointer shows no ring); a destructive one is drawn white on the platform's red.
// Texts are plain.
//
// The alert is as wide as its longest text or its row of buttons, and never wider than
// `maximumTextWidth` of text: longer texts wrap there, and it is as tall as they need. It opens
// window-modal over its parent's window, centred on it, without blocking (`open`), in the parent's
// layout direction and locale (a window inherits neither). A click on any button, or Return on the
// focused one, closes it: a cancel button rejects it, a destructive one accepts it; Escape rejects it.
// `clicked` names the button before the dialog's `finished`.
//
// Main thread only.

#include <QDialog>
#include <QPointer>
#include <QString>

#include <vector>

class QAbstractButton;
class QHBoxLayout;
class ZQToolText;

class ZQToolAlert : public QDialog {
  Q_OBJECT
 public:
  enum class Role { cancel, destructive };
  static constexpr int padding = 20;
  static constexpr int maximumTextWidth = 320;
  static constexpr qreal cornerRadius = 12;

  ZQToolAlert(const QString& title, const QString& message, QWidget* parent = nullptr);
  ~ZQToolAlert() override;

  // Adds a button at the trailing end and fits the alert to its contents again.
  QAbstractButton* addButton(const QString& text, Role role);
  Role role(const QAbstractButton* button) const;
  QString title() const;
  QString message() const;

 signals:
  void clicked(QAbstractButton* button);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Shadow;
  void fitToText();
  void reshape();
  void placeShadow();

  ZQToolText* title_;
  ZQToolText* message_;
  QHBoxLayout* buttons_;
  std::vector<std::pair<QAbstractButton*, Role>> roles_;
  QPointer<Shadow> shadow_;
  bool shaped_ = false;
};
