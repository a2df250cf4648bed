#pragma once
// What the curve editor shows and stores, as plain functions of the stored curve, the sample and the
// unit: the sensor choices and the picker's help text, the graph's grid and curve points, the slider
// ranges, the texts, and the curve a slider move stores. Everything shown comes from the normalized
// curve, so values from a damaged file (NaN, out of range) are shown as the normalized form and no
// non-finite number ever reaches an integer conversion. No widgets; catalog texts go through
// ZQFanLocalization. Any thread.

#include <QLineF>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <array>
#include <string>
#include <vector>

#include "ZQFanModels.h"
#include "ZQFanTextFunction.h"
#include "ZQToolPicker.h"

namespace ZQFanCurveEditorModel {

using Option = ZQToolOption<std::string>;

// The two built-in sensors, every sensor of the sample in its order, and the normalized sensor as
// "%@（未读取）" when no entry has it.
std::vector<Option> options(const ZQFanSnapshot& snapshot, const ZQFanCurve& stored);
// The title of the first option whose value is the normalized sensor, else that sensor id.
QString helpText(const std::vector<Option>& options, const ZQFanCurve& stored);

constexpr int curveSamples = 61;  // 30 to 90 °C in steps of 1 °C
std::array<QPointF, curveSamples> curvePoints(const ZQFanCurve& stored, QSizeF size);
std::array<QLineF, 3> gridLines(QSizeF size);

enum class Slider { lowerTemperature, upperTemperature, lowerPercent };
double ZQFanCurve::* key(Slider slider);
struct Range {
  double lower;
  double upper;
  friend bool operator==(const Range&, const Range&) = default;
};
// The slider's range on the normalized curve: 30-75, lower + 5-90, 10-80.
Range range(const ZQFanCurve& stored, Slider slider);
// The slider's value on the normalized curve.
double value(const ZQFanCurve& stored, Slider slider);
// The curve one slider value stores: the normalized curve with the value set, normalized again.
ZQFanCurve writeSlider(const ZQFanCurve& stored, Slider slider, double value);

// "%.0f %@" without locale: "45 °C", "113 °F".
QString temperatureText(double celsius, bool fahrenheit);
// The whole part followed by "%": "25%"; "—" for what has no whole part.
QString percentText(double percent);
QString valueText(const ZQFanCurve& stored, Slider slider, bool fahrenheit);
// The graph's accessibility label, filled with the truncated lower temperature, lower percent and
// upper temperature.
std::array<std::int64_t, 3> accessibilityArgs(const ZQFanCurve& stored);
QString accessibilityLabel(const ZQFanCurve& stored);

// The editor's texts in the interface language: the heading, the sensor picker's label, the sliders'
// titles in Slider order (also their accessible names) and the footnote; and, for the curve and sample
// the editor is given, the sensor choices (`options`) and the graph's accessibility label.
struct Texts {
  QString heading;
  QString sensorLabel;
  std::array<QString, 3> sliderTitles;
  QString footnote;
  ZQFanTextFunction<std::vector<Option>(const ZQFanSnapshot&, const ZQFanCurve&)> options;
  ZQFanTextFunction<QString(const ZQFanCurve&)> graphName;
  friend bool operator==(const Texts&, const Texts&) = default;
};
Texts texts();

}  // namespace ZQFanCurveEditorModel
