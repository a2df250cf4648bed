#pragma once
// Controls the fan views draw themselves, where Qt's own would look or behave otherwise.
//
// ZQFanSlider: a horizontal slider over doubles from `lower` to `upper` in steps of `step`, counted
// from `lower` (the last step may be shorter, so `upper` is always reachable). Only the user changes
// it through its signals: `valueEdited` once for each new value a drag, a click or a key reaches (never
// for setValue or setRange, so a redraw from the model writes nothing back), and `editingChanged`
// true when a drag or key press begins and false when it ends. Moves that stay on the same step emit
// nothing, so a drag emits exactly one value per step it crosses, and the value at its release is
// always emitted unless it was already. Hiding or disabling the slider in the middle of a drag ends the
// edit there: `editingChanged(false)` follows, `cancelled()` is true until the next edit begins, and no
// value is emitted for the position under the pointer, which the user never released. It mirrors in
// right-to-left layouts.
//
// ZQFanSearchField: the search row of a list: the "magnifyingglass" symbol in the secondary colour and
// a frameless field ("sensorSearch"). Three looks: `list`, 12 pt inset 12 on no background, the field
// without padding in the platform's text colours (the top of the menu-bar display picker's list); the
// panels' looks, the field's text in the ink colour and its placeholder secondary: `popover`,
// 11 pt inset 10 across and 0 down, 32 high, on the page background always, with a clear button
// ("sensorClear") while the text is not empty; `window`, 11 pt inset 10, on the input surface (clear
// while embedded). Both panel looks sit in a rounded rectangle of radius 9 with a 1-pt inside border.
// The field is named for assistive technology by its placeholder (a caller may name it otherwise after
// setTexts); the panel looks ring the whole field in the accent colour while the keyboard focuses it.
// `edited` tells what the user typed or cleared; setText does not emit it.
// ZQFanDivider: a one-point separator line.
//
// Main thread only.

#include <QLineEdit>
#include <QWidget>

class ZQFanIconButton;

class ZQFanSlider : public QWidget {
  Q_OBJECT
 public:
  explicit ZQFanSlider(QWidget* parent = nullptr);

  double lower() const { return lower_; }
  double upper() const { return upper_; }
  double step() const { return step_; }
  double value() const { return value_; }
  bool editing() const { return editing_; }
  // Whether the last edit was ended by hiding or disabling the slider rather than by the user.
  bool cancelled() const { return cancelled_; }

  // Neither emits anything. The shown value is kept within the range for drawing only.
  void setRange(double lower, double upper);
  void setStep(double step);
  void setValue(double value);
  // Edits to `value` (snapped) as one key press would: "began", the value if it is new, "ended".
  void adjust(double value);

  // The value a raw position snaps to: the nearest step from `lower`, or `upper`.
  static double snapped(double raw, double lower, double upper, double step);
  // The value at a point of the widget (x only).
  double valueAt(double x) const;
  // The x of the knob's centre for a value.
  double knobX(double value) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void valueEdited(double value);
  void editingChanged(bool editing);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void edit(double raw);
  void setEditing(bool editing);
  void cancelEditing();
  double fraction(double value) const;

  double lower_ = 0;
  double upper_ = 1;
  double step_ = 0;
  double value_ = 0;
  bool editing_ = false;
  bool cancelled_ = false;
};

class ZQFanSearchField : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { list, popover, window };
  explicit ZQFanSearchField(Kind kind, QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);  // does not emit `edited`
  // The placeholder and the clear button's title (the popover's look only).
  void setTexts(const QString& placeholder, const QString& clearTitle = {});
  QLineEdit* field() const { return field_; }
  QWidget* clearButton() const;

 signals:
  void edited(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateClear();
  void updateFieldColours();

  Kind kind_;
  QLineEdit* field_;
  ZQFanIconButton* clear_ = nullptr;
};

class ZQFanDivider : public QWidget {
 public:
  explicit ZQFanDivider(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
