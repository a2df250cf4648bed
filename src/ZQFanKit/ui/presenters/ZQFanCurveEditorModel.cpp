/*
 * Turns the stored curve, the current sample and the temperature unit into what the curve editor
 * draws, and turns a slider move back into a curve to store. The functions keep no state. Those
 * that read a curve normalize it first, directly or through a helper, so callers pass the stored
 * curve as it is. key() ties a slider to its curve field, and both value() and writeSlider() go
 * through it, so reading and writing use the same field.
 */
#include "ZQFanCurveEditorModel.h"

#include <algorithm>

#include "ZQFanLocalization.h"
#include "ZQFanViewNumbers.h"

namespace ZQFanCurveEditorModel {

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

std::vector<Option> options(const ZQFanSnapshot& snapshot, const ZQFanCurve& stored) {
  std::vector<Option> result;
  result.emplace_back(qs(ZQFanLocalization::string("CPU 最高温度")), "cpuHottest");
  result.emplace_back(qs(ZQFanLocalization::string("GPU 最高温度")), "gpuHottest");
  for (const ZQTemperatureReading& sensor : snapshot.temperatures) result.emplace_back(qs(sensor.localizedName()), sensor.id);
  // The check runs after the built-in entries and all readings are in the list, so a sensor that
  // is present gets no second entry. One that is absent from the sample is still appended, which
  // keeps the stored choice visible in the picker.
  const std::string sensor = stored.normalized().sensor;
  if (std::none_of(result.begin(), result.end(), [&](const Option& o) { return o.value == sensor; }))
    result.emplace_back(qs(ZQFanLocalization::format("%@（未读取）", {sensor})), sensor);
  return result;
}

QString helpText(const std::vector<Option>& options, const ZQFanCurve& stored) {
  const std::string sensor = stored.normalized().sensor;
  for (const Option& option : options)
    if (option.value == sensor) return option.title;
  return qs(sensor);
}

std::array<QPointF, curveSamples> curvePoints(const ZQFanCurve& stored, QSizeF size) {
  const ZQFanCurve curve = stored.normalized();
  std::array<QPointF, curveSamples> points;
  for (int i = 0; i < curveSamples; ++i) {
    // Sample i stands for 30 + i °C, so i = 15 is 45 °C at a quarter of the width. Y grows
    // downward: 25% in a height of 100 lands at 75. Where the curve gives no percentage, the point
    // goes to 100%, the top edge.
    const double p = curve.percent(30.0 + i).value_or(100);
    points[std::size_t(i)] = QPointF(size.width() * i / (curveSamples - 1), (1 - p / 100) * size.height());
  }
  return points;
}

std::array<QLineF, 3> gridLines(QSizeF size) {
  const double w = size.width(), h = size.height();
  return {QLineF(0, 0, w, 0), QLineF(0, h * 0.5, w, h * 0.5), QLineF(0, h, w, h)};
}

double ZQFanCurve::* key(Slider slider) {
  switch (slider) {
    case Slider::lowerTemperature: return &ZQFanCurve::lowerTemperature;
    case Slider::upperTemperature: return &ZQFanCurve::upperTemperature;
    case Slider::lowerPercent: return &ZQFanCurve::lowerPercent;
  }
  return &ZQFanCurve::lowerPercent;
}

Range range(const ZQFanCurve& stored, Slider slider) {
  switch (slider) {
    case Slider::lowerTemperature: return {30, 75};
    // This limit follows the lower temperature: 45 gives 50 to 90, and that slider's maximum of 75
    // gives 80 to 90.
    case Slider::upperTemperature: return {stored.normalized().lowerTemperature + 5, 90};
    case Slider::lowerPercent: return {10, 80};
  }
  return {0, 0};
}

double value(const ZQFanCurve& stored, Slider slider) { return stored.normalized().*key(slider); }

ZQFanCurve writeSlider(const ZQFanCurve& stored, Slider slider, double value) {
  ZQFanCurve next = stored.normalized();
  // The normalization that follows may change this value again, so callers must keep the returned
  // curve, not the value they passed in.
  next.*key(slider) = value;
  return next.normalized();
}

QString temperatureText(double celsius, bool fahrenheit) {
  const double number = fahrenheit ? celsius * 9 / 5 + 32 : celsius;
  return ZQFanViewNumbers::fixedText(number, 0) + (fahrenheit ? QStringLiteral(" °F") : QStringLiteral(" °C"));
}

QString percentText(double percent) {
  // The fraction is cut off, not rounded: 25.9 shows as 25%.
  const auto whole = ZQFanViewNumbers::truncated(percent);
  return whole ? QString::number(*whole) + '%' : QStringLiteral("—");
}

QString valueText(const ZQFanCurve& stored, Slider slider, bool fahrenheit) {
  const double v = value(stored, slider);
  return slider == Slider::lowerPercent ? percentText(v) : temperatureText(v, fahrenheit);
}

std::array<std::int64_t, 3> accessibilityArgs(const ZQFanCurve& stored) {
  const ZQFanCurve curve = stored.normalized();
  // The normalized values are finite and small, so the fallbacks never apply.
  return {ZQFanViewNumbers::truncated(curve.lowerTemperature).value_or(45),
          ZQFanViewNumbers::truncated(curve.lowerPercent).value_or(25),
          ZQFanViewNumbers::truncated(curve.upperTemperature).value_or(80)};
}

QString accessibilityLabel(const ZQFanCurve& stored) {
  // The arguments must stay in the order of the placeholders below. The 100% at the end of the
  // sentence is fixed text, with %% giving a literal percent sign.
  const auto args = accessibilityArgs(stored);
  return qs(ZQFanLocalization::format("从 %d 摄氏度的 %d%% 转速，线性升至 %d 摄氏度的 100%% 转速", {args[0], args[1], args[2]}));
}

Texts texts() {
  // Slider titles are matched to Slider by position, so they must keep the enum's order. The last
  // two entries are functions to call later, each stored with the language in force now.
  return {qs(ZQFanLocalization::string("温度曲线")),
          qs(ZQFanLocalization::string("调速温度传感器")),
          {qs(ZQFanLocalization::string("开始升速")), qs(ZQFanLocalization::string("达到满速")),
           qs(ZQFanLocalization::string("基础转速"))},
          qs(ZQFanLocalization::string("转速始终保持在硬件允许的范围内；传感器失效或连接中断时交还系统。")),
          {ZQFanLocalization::effectiveLanguage(), &options},
          {ZQFanLocalization::effectiveLanguage(), &accessibilityLabel}};
}

}  // namespace ZQFanCurveEditorModel
