#pragma once
// The custom curve's editor: a header with the sensor picker, a 72-high graph of the curve over 30 to
// 90 °C (always left to right, low temperatures on the left), the axis ends, three sliders (start
// temperature, full-speed temperature, base speed; steps of 1) and a footnote.
//
// It keeps no state: everything shown comes from the store's preferences (the curve, normalized, and
// the unit) and the sample, re-read by `sync()` on every change of the preferences, the sample or the
// language (ZQFanCurveEditorModel decides every value and text). Each value a slider reports is one
// assignment of the preferences (the normalized curve with that value, normalized again), which the
// store saves at once; nothing is deferred to the end of a drag, and nothing is written by a redraw.
// Choosing a sensor writes the stored curve's sensor.
//
// Main thread only.

#include <QWidget>

#include <array>
#include <functional>

#include "ZQFanCurveEditorModel.h"
#include "ZQToolPicker.h"

class ZQFanPreferencesStore;
class ZQFanService;
class ZQFanSlider;
class ZQToolLabel;
class ZQToolText;
class ZQFanCurveGraph;

class ZQFanCurveEditor : public QWidget {
  Q_OBJECT
 public:
  static constexpr int graphHeight = 72;

  ZQFanCurveEditor(ZQFanPreferencesStore& settings, ZQFanService& fans, QWidget* parent = nullptr);
  // The same over any source of samples; call sync() when it has a new one.
  ZQFanCurveEditor(ZQFanPreferencesStore& settings, std::function<ZQFanSnapshot()> snapshot, QWidget* parent = nullptr);

  void sync();

  ZQToolPicker<std::string>* sensorPicker() const { return picker_; }
  ZQFanCurveGraph* graph() const { return graph_; }
  ZQFanSlider* slider(ZQFanCurveEditorModel::Slider which) const { return sliders_[std::size_t(which)]; }
  ZQToolText* valueText(ZQFanCurveEditorModel::Slider which) const { return values_[std::size_t(which)]; }
  ZQToolText* axisStart() const { return axisStart_; }
  ZQToolText* axisEnd() const { return axisEnd_; }

 private:
  QWidget* sliderRow(ZQFanCurveEditorModel::Slider which);
  void write(ZQFanCurveEditorModel::Slider which, double value);

  ZQFanPreferencesStore& settings_;
  std::function<ZQFanSnapshot()> snapshot_;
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
