/*
 * Builds the curve editor's widgets once and fills them in later from values handed to it. The
 * constructor lays out the header, graph, axis ends, slider rows and footnote with empty texts,
 * then ends in setTexts, which also keeps the two functions that sync calls for the sensor choices
 * and the graph's label. Each sync writes the stored curve into the picker, graph, sliders and
 * value texts. User input runs the other way: the picker and sliders emit a function that edits
 * the preferences, and stored_ changes only with the next sync.
 */
#include "ZQFanCurveEditor.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ZQFanSliderAndSearchField.h"
#include "ZQFanPickerText.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

using ZQFanCurveEditorModel::Slider;

namespace {

// Each enumerator, cast to an integer, is the index into titles_, sliders_, values_ and the texts'
// sliderTitles, so the values must stay within 0 to 2.
constexpr std::array<Slider, 3> allSliders{Slider::lowerTemperature, Slider::upperTemperature, Slider::lowerPercent};
constexpr int rowSpacing = 16;
// The titles' column: at least this wide, and as wide as the widest title on one line up to a share
// of the editor, past which the titles wrap.
constexpr int titleWidth = 85;
constexpr double titleShare = 0.4;

}  // namespace

ZQFanCurveGraph::ZQFanCurveGraph(QWidget* parent) : QWidget(parent) {
  // The widget is 72 + 2 * 2 = 76 high; the extra 2 on each side hold the outer half, 1.5, of the
  // 3-wide curve stroke.
  setFixedHeight(ZQFanCurveEditor::graphHeight + 2 * overhang);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Low temperatures stay on the left in every language.
  setLayoutDirection(Qt::LeftToRight);
}

void ZQFanCurveGraph::setCurve(const ZQFanCurve& stored) {
  // A sync that brings the same curve again schedules no repaint.
  if (stored == curve_) return;
  curve_ = stored;
  update();
}

QRectF ZQFanCurveGraph::frame() const { return {0, qreal(overhang), qreal(width()), qreal(ZQFanCurveEditor::graphHeight)}; }

void ZQFanCurveGraph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF f = frame();
  // The model gets only the frame's size, so its lines and points are relative to the frame's
  // corner, which becomes the origin here.
  painter.translate(f.topLeft());
  QPen grid(ZQToolTheme::border(this), 1, Qt::DashLine, Qt::FlatCap, Qt::MiterJoin);
  grid.setMiterLimit(10);
  // Dash lengths count in pen widths: at width 1 this is 3 drawn and 4 open, and the flat cap adds
  // nothing to the drawn part.
  grid.setDashPattern({3, 4});
  grid.setDashOffset(0);
  painter.setPen(grid);
  for (const QLineF& line : ZQFanCurveEditorModel::gridLines(f.size())) painter.drawLine(line);
  const auto points = ZQFanCurveEditorModel::curvePoints(curve_, f.size());
  // Taking the first point requires curvePoints to return at least one.
  QPainterPath path(points.front());
  for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
  QPen stroke(ZQToolTheme::blue(), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  stroke.setMiterLimit(10);
  painter.setPen(stroke);
  painter.drawPath(path);
}

ZQFanCurveEditor::ZQFanCurveEditor(const ZQFanCurveEditorModel::Texts& texts, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  heading_ = new ZQToolLabel("chart.xyaxis.line", QString(), ZQToolTheme::font(13, QFont::DemiBold));
  header->addWidget(heading_);
  header->addStretch(1);
  // The getter reads stored_ at the time of the call, so it follows each sync. The setter captures
  // the sensor by value, which lets the edit outlive this call.
  ZQToolBinding<std::string> sensor{[this] { return stored_.sensor; }, [this](const std::string& value) {
                                      emit edited([value](ZQFanPreferences& p) { p.curve.sensor = value; });
                                    }};
  picker_ = new ZQToolPicker<std::string>(QString(), std::move(sensor), {}, 120, zqFanSharedPickerLabel);
  picker_->setObjectName("sensorPicker");
  header->addWidget(picker_);
  column->addLayout(header);

  // The graph reaches into the spacing around it by its overhang, so rows keep their distances.
  column->addSpacing(rowSpacing - ZQFanCurveGraph::overhang);
  graph_ = new ZQFanCurveGraph;
  graph_->setObjectName("curveGraph");
  column->addWidget(graph_);
  // With the graph's own overhang this gives 14 + 2 = 16 between its frame and the axis row.
  column->addSpacing(rowSpacing - ZQFanCurveGraph::overhang);

  axis_ = new QWidget;
  // The axis ends have a widget of their own to carry this direction: in a right-to-left language
  // they stay under the matching ends of the graph while the other rows are mirrored.
  axis_->setLayoutDirection(Qt::LeftToRight);
  auto* axisRow = new QHBoxLayout(axis_);
  axisRow->setContentsMargins(0, 0, 0, 0);
  axisStart_ = new ZQToolText(QString(), ZQToolTheme::font(10), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  axisEnd_ = new ZQToolText(QString(), ZQToolTheme::font(10), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
  axisStart_->setObjectName("axisStart");
  axisEnd_->setObjectName("axisEnd");
  axisRow->addWidget(axisStart_);
  axisRow->addStretch(1);
  axisRow->addWidget(axisEnd_);
  column->addWidget(axis_);

  for (Slider which : allSliders) {
    column->addSpacing(rowSpacing);
    column->addWidget(sliderRow(which));
  }
  column->addSpacing(rowSpacing);
  footnote_ = new ZQToolText(QString(), ZQToolTheme::font(10), ZQToolForeground::secondary(), ZQToolText::Wrap::words);
  column->addWidget(footnote_);

  // Comes last because it writes to the widgets created above, including the titles and sliders
  // that sliderRow puts into the arrays.
  setTexts(texts);
}

QWidget* ZQFanCurveEditor::sliderRow(Slider which) {
  const auto index = std::size_t(which);
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);
  titles_[index] = new ZQToolText(QString(), ZQToolTheme::font(11), ZQToolForeground::primary(), ZQToolText::Wrap::asNeeded);
  // A starting width only; fitTitles replaces it once the titles have text.
  titles_[index]->setFixedWidth(titleWidth);
  // At most two lines.
  titles_[index]->setMaximumHeight(2 * QFontMetrics(ZQToolTheme::font(11)).lineSpacing());
  layout->addWidget(titles_[index], 0, Qt::AlignVCenter);
  sliders_[index] = new ZQFanSlider;
  sliders_[index]->setStep(1);
  sliders_[index]->setObjectName(QString("slider%1").arg(int(index)));
  // The edit starts from the curve in the preferences it is applied to, not from stored_, so other
  // changes made in between are kept.
  connect(sliders_[index], &ZQFanSlider::valueEdited, this, [this, which](double value) {
    emit edited([which, value](ZQFanPreferences& p) { p.curve = ZQFanCurveEditorModel::writeSlider(p.curve, which, value); });
  });
  layout->addWidget(sliders_[index], 1, Qt::AlignVCenter);
  values_[index] = new ZQToolText(QString(), ZQToolTheme::font(11, QFont::Medium), ZQToolForeground::primary(), ZQToolText::Wrap::none);
  // A fixed width keeps the slider's length steady while the digits beside it change.
  values_[index]->setFixedWidth(60);
  values_[index]->setAlignment(Qt::AlignTrailing);
  layout->addWidget(values_[index], 0, Qt::AlignVCenter);
  return row;
}

void ZQFanCurveEditor::setTexts(const ZQFanCurveEditorModel::Texts& texts) {
  // These two are kept, not called, because they need a curve and a sample, which arrive with
  // sync.
  options_ = texts.options;
  graphName_ = texts.graphName;
  heading_->setTitle(texts.heading);
  picker_->setLabel(texts.sensorLabel);
  for (Slider which : allSliders) {
    const auto index = std::size_t(which);
    titles_[index]->setText(texts.sliderTitles[index]);
    sliders_[index]->setAccessibleName(texts.sliderTitles[index]);
  }
  footnote_->setText(texts.footnote);
  fitTitles();
}

void ZQFanCurveEditor::fitTitles() {
  int widest = 0;
  for (const ZQToolText* title : titles_)
    widest = std::max(widest, int(std::ceil(QFontMetricsF(title->font()).horizontalAdvance(title->text()))) + 2);
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow: at 200 wide the share is 80, so both bounds become 85. At 300 wide the bound is
  // 120, so a widest title of 100 gets 100 and one of 150 gets 120 and wraps.
  const int width = std::clamp(widest, titleWidth, std::max(titleWidth, int(this->width() * titleShare)));
  for (ZQToolText* title : titles_)
    if (title->width() != width || title->minimumWidth() != width) title->setFixedWidth(width);
}

// The share that limits the titles' column follows the editor's width, so each resize fits it
// again.
void ZQFanCurveEditor::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitTitles();
}

void ZQFanCurveEditor::sync(const ZQFanCurve& stored, bool fahrenheit, const ZQFanSnapshot& snapshot) {
  // Set before the picker is touched, so that its getter already returns the new sensor.
  stored_ = stored;
  auto options = options_(snapshot, stored);
  // The help text reads the options, so it must be made before they are moved into the picker.
  picker_->setToolTip(zqPlainToolTip(ZQFanCurveEditorModel::helpText(options, stored)));
  picker_->setOptions(std::move(options));

  graph_->setCurve(stored);
  graph_->setAccessibleName(graphName_(stored));
  axisStart_->setText(ZQFanCurveEditorModel::temperatureText(30, fahrenheit));
  axisEnd_->setText(ZQFanCurveEditorModel::temperatureText(90, fahrenheit));

  for (Slider which : allSliders) {
    const auto index = std::size_t(which);
    const auto range = ZQFanCurveEditorModel::range(stored, which);
    // The slider reports only what the user does, so showing the stored values asks for nothing.
    sliders_[index]->setRange(range.lower, range.upper);
    // Follows the range, which itself depends on the stored curve, so the value meets its new
    // limits and not the previous ones.
    sliders_[index]->setValue(ZQFanCurveEditorModel::value(stored, which));
    values_[index]->setText(ZQFanCurveEditorModel::valueText(stored, which, fahrenheit));
  }
}
