#pragma once
// The custom curve's editor: a header with the sensor picker, a 72-high graph of the curve over 30 to
// 90 °C (always left to right, low temperatures on the left), the axis ends, three sliders (start
// temperature, full-speed temperature, base speed; steps of 1) and a footnote. The sliders' titles
// share one column, as wide as the widest title on one line (at least 85 points) while that stays
// within two fifths of the editor; only past that do they wrap, to two lines at most.
//
// It keeps no state of its own: everything it shows comes from the values its page hands it with
// `sync` (the stored curve, normalized where it is drawn, the unit and the sample), again on every change
// of the preferences, the sample or the language (ZQFanCurveEditorModel decides every value and
// text); its catalog texts are given (ZQFanCurveEditorModel::texts), again with `setTexts` on every
// language change. What the user does comes back as `edited`: each value a
// slider reports is one assignment of the preferences (the normalized curve with that value, normalized
// again), which the page stores at once; nothing is deferred to the end of a drag, and nothing is
// asked for by a redraw. Choosing a sensor asks for the stored curve's sensor.
//
// Main thread only.

#include <QWidget>

#include <array>

#include "ZQFanCurveEditorModel.h"
#include "ZQFanPreferencesEdit.h"
#include "ZQToolPicker.h"

class ZQFanSlider;
class ZQToolLabel;
class ZQToolText;
class ZQFanCurveGraph;

class ZQFanCurveEditor : public QWidget {
  Q_OBJECT
 public:
  static constexpr int graphHeight = 72;

  explicit ZQFanCurveEditor(const ZQFanCurveEditorModel::Texts& texts, QWidget* parent = nullptr);

  // The heading, the picker's label, the sliders' titles, the footnote, and how the sensor choices and
  // the graph's label are told; a sync that follows shows the last two.
  void setTexts(const ZQFanCurveEditorModel::Texts& texts);
  // Shows the stored curve `stored` in the unit `fahrenheit`, with the sensors of `snapshot` to choose from.
  void sync(const ZQFanCurve& stored, bool fahrenheit, const ZQFanSnapshot& snapshot);

  ZQToolPicker<std::string>* sensorPicker() const { return picker_; }
  ZQFanCurveGraph* graph() const { return graph_; }
  ZQFanSlider* slider(ZQFanCurveEditorModel::Slider which) const { return sliders_[std::size_t(which)]; }
  ZQToolText* valueText(ZQFanCurveEditorModel::Slider which) const { return values_[std::size_t(which)]; }
  ZQToolText* title(ZQFanCurveEditorModel::Slider which) const { return titles_[std::size_t(which)]; }
  ZQToolText* axisStart() const { return axisStart_; }
  ZQToolText* axisEnd() const { return axisEnd_; }

 signals:
  void edited(const ZQFanPreferencesEdit& edit);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* sliderRow(ZQFanCurveEditorModel::Slider which);
  void fitTitles();

  ZQFanCurve stored_;
  decltype(ZQFanCurveEditorModel::Texts::options) options_;
  decltype(ZQFanCurveEditorModel::Texts::graphName) graphName_;
  ZQToolLabel* heading_ = nullptr;
  ZQToolPicker<std::string>* picker_ = nullptr;
  ZQFanCurveGraph* graph_ = nullptr;
  QWidget* axis_ = nullptr;
  ZQToolText* axisStart_ = nullptr;
  ZQToolText* axisEnd_ = nullptr;
  std::array<ZQToolText*, 3> titles_{};
  std::array<ZQFanSlider*, 3> sliders_{};
  std::array<ZQToolText*, 3> values_{};
  ZQToolText* footnote_ = nullptr;
};

// The graph: the dashed grid and the curve, drawn from ZQFanCurveEditorModel. It reaches 2 points above
// and below its 72-point frame so the edge lines and a curve at 100 % are not cut in half.
class ZQFanCurveGraph : public QWidget {
 public:
  static constexpr int overhang = 2;
  explicit ZQFanCurveGraph(QWidget* parent = nullptr);
  void setCurve(const ZQFanCurve& stored);
  const ZQFanCurve& curve() const { return curve_; }
  // The 72-high frame inside the widget.
  QRectF frame() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZQFanCurve curve_;
};
