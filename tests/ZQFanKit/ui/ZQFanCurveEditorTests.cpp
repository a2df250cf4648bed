/*
 * Checks the fan curve editor at two levels: first the model's plain functions on hand-written
 * curves and samples, then the widget over a real preferences store. In the widget fixture a
 * change made with a slider or the picker leaves the editor as an edit, the store applies it, and
 * the store's change signal syncs the editor with the result. The same signal feeds a record of
 * file writes, which lets a test tell showing a value from storing one. The last tests build their
 * own editor to check language changes and text widths.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <limits>
#include <memory>

#include "ToolTestSupport.h"
#include "ZQFanSliderAndSearchField.h"
#include "ZQFanCurveEditor.h"
#include "ZQFanCurveEditorModel.h"
#include "ZQFanLanguageEvents.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanServiceTestSupport.h"
#include "ZQFanTestSupport.h"
#include "ZQFileIO.h"
#include "ZQTestSupport.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {

using namespace ZQFanCurveEditorModel;
// NaN is unequal even to itself, so the cases use it only as input and expect the number or dash
// that takes its place.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

ZQFanCurve curve(std::string sensor, double lower, double upper, double percent) {
  return ZQFanCurve{std::move(sensor), lower, upper, percent};
}

// Two readings, in an order the option lists must keep. TB1T is left out, so a test can store it
// as a sensor that has no reading.
ZQFanSnapshot sample() {
  ZQFanSnapshot s;
  s.temperatures = {{"TC0P", "CPU 核心 · TC0P", ZQThermalGroup::cpu, 48}, {"TG0P", "GPU", ZQThermalGroup::gpu, 44}};
  return s;
}

std::vector<std::pair<std::string, std::string>> entries(const std::vector<Option>& options) {
  std::vector<std::pair<std::string, std::string>> result;
  for (const Option& o : options) result.emplace_back(o.title.toStdString(), o.value);
  return result;
}

class FanCurveModelTest : public testing::Test {
 protected:
  // With no catalog given, texts come out as their Chinese source strings although the language is
  // English, hence the Chinese expectations below.
  ScopedLocalization localization_{std::nullopt, ZQFanLanguage::english};
};

// The list is the two built-in choices, then the sample's sensors, then the stored key if nothing
// before it matches. That last row appears only for a key accepted as a sensor: TB1T gets one,
// while "foo" and "T%1" add none and the help text falls back to the hottest CPU.
TEST_F(FanCurveModelTest, OptionsAlwaysHoldTheSensorInForce) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  const Entries builtIn{{"CPU 最高温度", "cpuHottest"}, {"GPU 最高温度", "gpuHottest"}};
  struct Case {
    ZQFanSnapshot snapshot;
    std::string stored;
    Entries expected;
    std::string help;
  };
  Entries withSample = builtIn;
  withSample.insert(withSample.end(), {{"CPU 核心 · TC0P", "TC0P"}, {"GPU", "TG0P"}});
  Entries missing = builtIn;
  missing.emplace_back("TB1T（未读取）", "TB1T");
  Entries sampleAndMissing = withSample;
  sampleAndMissing.emplace_back("TB1T（未读取）", "TB1T");
  const Case cases[] = {
      {ZQFanSnapshot{}, "cpuHottest", builtIn, "CPU 最高温度"},
      {ZQFanSnapshot{}, "TB1T", missing, "TB1T（未读取）"},
      {ZQFanSnapshot{}, "foo", builtIn, "CPU 最高温度"},
      {ZQFanSnapshot{}, "T%1", builtIn, "CPU 最高温度"},
      {sample(), "TG0P", withSample, "GPU"},
      {sample(), "TB1T", sampleAndMissing, "TB1T（未读取）"},
  };
  for (const Case& c : cases) {
    const auto stored = curve(c.stored, 45, 80, 25);
    // The qualified name is needed: the new variable is already in scope in its own initializer
    // and would hide the function.
    const auto options = ZQFanCurveEditorModel::options(c.snapshot, stored);
    EXPECT_EQ(entries(options), c.expected) << c.stored;
    EXPECT_EQ(helpText(options, stored).toStdString(), c.help) << c.stored;
  }
}

// Full speed stays at least five degrees above the start. Moving the start to 74 turns an upper
// value of 76 into 79, but leaves 90 alone.
TEST_F(FanCurveModelTest, ASliderValueIsStoredNormalizedWithTheFullSpeedFollowingTheStart) {
  struct Case {
    ZQFanCurve stored;
    Slider slider;
    double value;
    ZQFanCurve expected;
  };
  const Case cases[] = {
      {curve("TC0P", 70, 76, 25), Slider::lowerTemperature, 74, curve("TC0P", 74, 79, 25)},
      {curve("TC0P", 70, 90, 25), Slider::lowerTemperature, 74, curve("TC0P", 74, 90, 25)},
      {curve("cpuHottest", 45, 80, 25), Slider::upperTemperature, 60, curve("cpuHottest", 45, 60, 25)},
      {curve("cpuHottest", 45, 80, 25), Slider::lowerPercent, 10, curve("cpuHottest", 45, 80, 10)},
      // A damaged file: the first move stores the normalized form with the moved value.
      {curve("foo", nan, 200, -3), Slider::lowerPercent, 30, curve("cpuHottest", 45, 90, 30)},
      {curve("TC0P", 20, nan, nan), Slider::upperTemperature, 50, curve("TC0P", 30, 50, 25)},
  };
  // In the damaged cases a NaN start becomes 45, an upper value of 200 is cut to 90, a start of 20
  // is raised to 30 and a NaN percent becomes 25; the moved value then replaces its own field.
  for (const Case& c : cases) EXPECT_EQ(writeSlider(c.stored, c.slider, c.value), c.expected);
  // The full-speed slider begins five degrees above the start: 75 gives 80, and a NaN start counts
  // as 45 and gives 50. The start's own range ends at 75, which leaves those five degrees below
  // the top of 90.
  EXPECT_EQ(range(curve("cpuHottest", 75, 80, 25), Slider::upperTemperature), (Range{80, 90}));
  EXPECT_EQ(range(curve("cpuHottest", nan, 80, 25), Slider::upperTemperature), (Range{50, 90}));
  EXPECT_EQ(range(curve("cpuHottest", 45, 80, 25), Slider::lowerTemperature), (Range{30, 75}));
  EXPECT_EQ(range(curve("cpuHottest", 45, 80, 25), Slider::lowerPercent), (Range{10, 80}));
}

TEST_F(FanCurveModelTest, TheCurveIsFlatThenRisesThenStaysAtTheTop) {
  const QSizeF size(120, 72);
  // There is one point per degree from 30 to 90, so the index is the temperature minus 30 and each
  // step is 2 wide here. Index 32 is 62 degrees, 17 of the 35 degrees up the ramp: about 61.4%
  // speed, or y near 27.8 of 72.
  const auto points = curvePoints(curve("cpuHottest", 45, 80, 25), size);
  struct Case {
    int i;
    double x, y;
  };
  const Case cases[] = {{0, 0, 54}, {15, 30, 54}, {32, 64, 72 * (1 - (25 + 75 * 17.0 / 35) / 100)}, {50, 100, 0}, {60, 120, 0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(points[std::size_t(c.i)].x(), c.x, 1e-9) << c.i;
    EXPECT_NEAR(points[std::size_t(c.i)].y(), c.y, 1e-9) << c.i;
  }
  EXPECT_NEAR(curvePoints(curve("cpuHottest", 45, 80, 10), size)[0].y(), 72 * 0.9, 1e-9);
  // Not-a-number values draw the normalized default curve, never garbage.
  const auto damaged = curvePoints(curve("x", nan, nan, nan), size);
  // The three NaNs become 45, 80 and 25, the curve drawn first, so its points serve as the
  // expected ones.
  for (std::size_t i = 0; i < damaged.size(); ++i) EXPECT_EQ(damaged[i], points[i]);
  const auto grid = gridLines(size);
  EXPECT_EQ(grid[0], QLineF(0, 0, 120, 0));
  EXPECT_EQ(grid[1], QLineF(0, 36, 120, 36));
  EXPECT_EQ(grid[2], QLineF(0, 72, 120, 72));
}

TEST_F(FanCurveModelTest, TextsUseFixedFormatsAndTruncation) {
  EXPECT_EQ(temperatureText(30, false), "30 °C");
  EXPECT_EQ(temperatureText(90, false), "90 °C");
  EXPECT_EQ(temperatureText(30, true), "86 °F");
  EXPECT_EQ(temperatureText(90, true), "194 °F");
  EXPECT_EQ(temperatureText(45, true), "113 °F");
  EXPECT_EQ(temperatureText(44.5, false), "44 °C");  // ties to even, like printf
  EXPECT_EQ(percentText(25.9), "25%");
  EXPECT_EQ(percentText(nan), "—");
  // The bare formatter above shows NaN as a dash; this one normalizes the curve first, so the
  // default of 25 appears.
  EXPECT_EQ(valueText(curve("cpuHottest", 45, 80, nan), Slider::lowerPercent, false), "25%");
  EXPECT_EQ(accessibilityArgs(curve("cpuHottest", 45.9, 80.2, 25.5)), (std::array<std::int64_t, 3>{45, 25, 80}));
  // The limits must be applied before the conversion to integers, because converting a double as
  // large as 1e300 to a 64-bit integer is undefined. The order is start, percent, full speed.
  EXPECT_EQ(accessibilityArgs(curve("cpuHottest", nan, 1e300, -1e300)), (std::array<std::int64_t, 3>{45, 10, 90}));
  EXPECT_EQ(accessibilityLabel(curve("cpuHottest", 45, 80, 25)).toStdString(),
            "从 45 摄氏度的 25% 转速，线性升至 80 摄氏度的 100% 转速");
}

// ---- The widget, over a real store on a temporary file ----

class FanCurveEditorTest : public testing::Test {
 protected:
  FanCurveEditorTest() {
    auto [timer, state] = FakeTimer::make();
    store_ = std::make_unique<ZQFanPreferencesStore>(url_, std::move(timer));
    // Every write replaces the file (a new inode), so a change of inode after a change is one write.
    QObject::connect(store_.get(), &ZQFanPreferencesStore::preferencesChanged, [this] {
      struct stat info {};
      // A failed stat yields 0, which equals the starting value of inode_, so a change signal
      // without a file is not counted as a write.
      const ino_t inode = ::stat(url_.c_str(), &info) == 0 ? info.st_ino : 0;
      if (inode == inode_) return;
      inode_ = inode;
      ++writes_;
      written_.push_back(store_->preferences().curve);
    });
  }

  // An editor wired to the store and the test's sample as a page wires it.
  ZQFanCurveEditor* makeEditor(QWidget* parent) {
    auto* editor = new ZQFanCurveEditor(ZQFanCurveEditorModel::texts(), parent);
    editor->setFixedWidth(360);
    // show_ keeps a bare pointer to the latest editor, so a test makes one editor and calls show_
    // only while it lives.
    show_ = [this, editor] {
      editor->sync(store_->preferences().curve, store_->preferences().fahrenheit, snapshot_);
    };
    QObject::connect(editor, &ZQFanCurveEditor::edited, store_.get(),
                     [this](const ZQFanPreferencesEdit& edit) { store_->editPreferences(edit); });
    // With the editor as context the connection ends when the editor is destroyed, so a later
    // store change cannot reach it through show_.
    QObject::connect(store_.get(), &ZQFanPreferencesStore::preferencesChanged, editor, [this] { show_(); });
    show_();
    return editor;
  }

  // Resets the record after its own write, so a test counts only what follows. inode_ is kept,
  // since the next write is recognized by differing from this one.
  void setCurve(const ZQFanCurve& c) {
    store_->editPreferences([&](ZQFanPreferences& p) { p.curve = c; });
    writes_ = 0;
    written_.clear();
  }

  ScopedLocalization localization_{std::nullopt, ZQFanLanguage::english};
  ZQTest::TemporaryFolder folder_;
  // Must be declared after folder_, which its initializer reads. The store comes later still, so
  // it is destroyed before the folder that holds its file.
  std::filesystem::path url_ = folder_.path() / "preferences.json";
  std::unique_ptr<ZQFanPreferencesStore> store_;
  ZQFanSnapshot snapshot_ = sample();
  ino_t inode_ = 0;
  int writes_ = 0;
  std::vector<ZQFanCurve> written_;
  std::function<void()> show_;
};

TEST_F(FanCurveEditorTest, ShowingNewSamplesAndPreferencesWritesNothing) {
  setCurve(curve("TB1T", 70, 76, 25));
  QWidget panel;
  auto* editor = makeEditor(&panel);
  ZQToolTest::settle(&panel);
  // Two built-in choices, two sampled sensors and the stored TB1T make five; dropping the GPU
  // reading below leaves four.
  EXPECT_EQ(editor->sensorPicker()->optionCount(), 5);
  snapshot_.temperatures.pop_back();
  show_();
  EXPECT_EQ(editor->sensorPicker()->optionCount(), 4);
  // The bound is 70 + 5, so the stored 76 still fits and is shown unchanged.
  EXPECT_EQ(editor->slider(Slider::upperTemperature)->lower(), 75);
  EXPECT_EQ(editor->slider(Slider::upperTemperature)->value(), 76);
  EXPECT_EQ(writes_, 0);
}

TEST_F(FanCurveEditorTest, ADragStoresOneAssignmentPerStepAndEndsOnTheLastValue) {
  setCurve(curve("cpuHottest", 30, 90, 25));
  QWidget panel;
  auto* editor = makeEditor(&panel);
  ZQToolTest::settle(&panel);
  ZQFanSlider* slider = editor->slider(Slider::lowerTemperature);
  // A drag across the whole track, one pixel at a time, as a pointer would report it.
  const int y = slider->height() / 2;
  // Truncating to whole pixels can land just short of the knob's place for 75, so the drag runs
  // five pixels further to be sure of reaching it.
  const int start = int(slider->knobX(30)), end = int(slider->knobX(75));
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(start, y));
  for (int x = start; x <= end + 5; ++x) {
    // A move names no button as its cause and lists the left one as held, which is how a drag
    // differs from hovering.
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), slider->mapToGlobal(QPointF(x, y)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
  }
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(end + 5, y));
  // 45 steps from 30 to 75: one file write each, in order, none lost.
  EXPECT_EQ(writes_, 45);
  ASSERT_EQ(written_.size(), 45u);
  // The press lands on the current value of 30 and stores nothing, so the first entry is 31 and
  // the last is 31 + 44 = 75.
  for (std::size_t i = 0; i < written_.size(); ++i) EXPECT_EQ(written_[i].lowerTemperature, 31.0 + double(i));
  // Reads the file back from disk, so the result does not rest on the store's memory alone.
  const auto file = ZQFanDocument::fromJSON(ZQJSON::parse(ZQReadFile(url_).value_or("{}")));
  EXPECT_EQ(file.preferences.curve.lowerTemperature, 75);
  EXPECT_EQ(file.preferences.curve.upperTemperature, 90);
  EXPECT_FALSE(slider->editing());
}

TEST_F(FanCurveEditorTest, MovingTheStartPushesTheFullSpeedAndItsSlider) {
  setCurve(curve("cpuHottest", 70, 76, 25));
  QWidget panel;
  auto* editor = makeEditor(&panel);
  ZQToolTest::settle(&panel);
  ZQFanSlider* lower = editor->slider(Slider::lowerTemperature);
  lower->setFocus();
  // The first press gives 71, for which 76 is still enough; the next three push full speed to 77,
  // 78 and 79. Both values change in one write per press.
  for (int i = 0; i < 4; ++i) QTest::keyClick(lower, Qt::Key_Right);
  EXPECT_EQ(store_->preferences().curve, curve("cpuHottest", 74, 79, 25));
  EXPECT_EQ(writes_, 4);
  EXPECT_EQ(editor->slider(Slider::upperTemperature)->lower(), 79);
  EXPECT_EQ(editor->slider(Slider::upperTemperature)->value(), 79);
  EXPECT_EQ(editor->valueText(Slider::upperTemperature)->text(), "79 °C");
}

TEST_F(FanCurveEditorTest, FahrenheitAndRightToLeftKeepTheGraphLeftToRight) {
  store_->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = true; });
  QWidget panel;
  panel.setLayoutDirection(Qt::RightToLeft);
  auto* column = new QVBoxLayout(&panel);
  auto* editor = makeEditor(nullptr);
  // The layout hands the parentless editor to the panel, which then owns it and passes on its
  // right-to-left direction.
  column->addWidget(editor);
  ZQToolTest::settle(&panel);
  EXPECT_EQ(editor->axisStart()->text(), "86 °F");
  EXPECT_EQ(editor->axisEnd()->text(), "194 °F");
  EXPECT_EQ(editor->valueText(Slider::lowerTemperature)->text(), "113 °F");
  EXPECT_EQ(editor->graph()->layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(editor->axisStart()->layoutDirection(), Qt::LeftToRight);
  EXPECT_LT(editor->axisStart()->mapTo(editor, QPoint()).x(), editor->axisEnd()->mapTo(editor, QPoint()).x());
  EXPECT_EQ(editor->slider(Slider::lowerTemperature)->layoutDirection(), Qt::RightToLeft);
  // The header follows the panel: the picker sits at the left edge.
  EXPECT_LT(editor->sensorPicker()->mapTo(editor, QPoint()).x(), editor->width() / 2);
  // The curve's low end (left) is at its base speed: blue pixels near the bottom-left of the frame.
  const QImage image = ZQToolTest::render(editor->graph(), Qt::white);
  const QRectF frame = editor->graph()->frame();
  // Three quarters down the frame is 25% speed, and x = 3 lies on the flat part before the ramp.
  const QColor lowLeft = image.pixelColor(3, int(frame.top() + frame.height() * 0.75));
  EXPECT_TRUE(ZQToolTest::near(lowLeft, ZQToolTheme::blue(), 40)) << lowLeft.name().toStdString();
}

TEST_F(FanCurveEditorTest, ChoosingASensorWritesTheStoredSensor) {
  QWidget panel;
  auto* editor = makeEditor(&panel);
  ZQToolTest::settle(&panel);
  auto* picker = editor->sensorPicker();
  EXPECT_EQ(picker->toolTip().toStdString(), "CPU 最高温度");
  picker->setExpanded(true);
  ZQToolTest::settle(picker->list());
  const auto rows = picker->list()->findChildren<QAbstractButton*>();
  // Stops the test before rows[2] is read from a shorter list. Rows 0 and 1 are the built-in
  // choices, so row 2 is the sample's first sensor.
  ASSERT_EQ(rows.size(), 4);
  QTest::mouseClick(rows[2], Qt::LeftButton);
  EXPECT_EQ(store_->preferences().curve.sensor, "TC0P");
  EXPECT_EQ(writes_, 1);
  EXPECT_EQ(picker->selectedTitle().toStdString(), "CPU 核心 · TC0P");
}

TEST_F(FanCurveEditorTest, AStoredSensorThatLooksLikeMarkupShowsAsWrittenInTheToolTip) {
  setCurve(curve("T<b>", 45, 80, 25));
  QWidget panel;
  auto* editor = makeEditor(&panel);
  ZQToolTest::settle(&panel);
  // Qt takes tool tip text that looks like HTML as rich text, so an unescaped "<b>" would vanish
  // as a tag.
  EXPECT_TRUE(ZQToolTest::shownToolTip(editor->sensorPicker()->toolTip()).contains("T<b>"));
}

}  // namespace

namespace {

TEST(FanCurveEditorLanguage, ALanguageChangeRetitlesTheOptionsAndTheRows) {
  const std::string catalog = R"({"version": 1, "translations": {
      "CPU 最高温度": {"en": "Hottest CPU", "fr": "CPU la plus chaude"},
      "开始升速": {"en": "Ramp starts", "fr": "Début"}}})";
  ScopedLocalization localization(catalog, ZQFanLanguage::english);
  ZQTest::TemporaryFolder folder;
  auto [timer, state] = FakeTimer::make();
  ZQFanPreferencesStore store(folder.path() / "preferences.json", std::move(timer));
  ZQFanCurveEditor editor(ZQFanCurveEditorModel::texts());
  // A new language reaches the editor as its page hands it on: the catalog texts, then the values.
  const auto show = [&] { editor.sync(store.preferences().curve, store.preferences().fahrenheit, ZQFanSnapshot{}); };
  QObject::connect(ZQFanLanguageEvents::shared(), &ZQFanLanguageEvents::languageChanged, &editor, [&] {
    editor.setTexts(ZQFanCurveEditorModel::texts());
    show();
  });
  show();
  EXPECT_EQ(editor.sensorPicker()->options()[0].title, "Hottest CPU");
  EXPECT_EQ(editor.sensorPicker()->selectedTitle(), "Hottest CPU");
  EXPECT_EQ(editor.slider(Slider::lowerTemperature)->accessibleName(), "Ramp starts");
  localization.engine().setLanguage(ZQFanLanguage::french);
  // Setting the engine's language does not by itself tell the editor in this test; this post does.
  // The checks follow at once, so the news must arrive before post returns.
  ZQNotificationCenter::defaultCenter().post(ZQFanLocalization::languageDidChangeNotification);
  EXPECT_EQ(editor.sensorPicker()->options()[0].title, "CPU la plus chaude");
  EXPECT_EQ(editor.sensorPicker()->toolTip(), "CPU la plus chaude");
  EXPECT_EQ(editor.slider(Slider::lowerTemperature)->accessibleName(), "Début");
}

// Each slider's title stays on one line beside its one-line slider, in every language, at the width
// the popover's card gives the editor and at the window's; the three titles share one column.
TEST(FanCurveEditorLanguage, EveryLanguagesTitlesStayOnOneLineInOneColumn) {
  ScopedLocalization localization(std::string(ZQFanLocalization::embeddedCatalog()), ZQFanLanguage::english);
  for (const ZQFanLanguage language : ZQFanLanguage::allCases()) {
    if (language == ZQFanLanguage::system) continue;
    localization.engine().setLanguage(language);
    for (const int width : {380, 640}) {
      SCOPED_TRACE(std::string(language.rawValue()) + " at " + std::to_string(width));
      QWidget panel;
      auto* layout = new QVBoxLayout(&panel);
      // Built anew on each pass, after the language is set, so the titles are measured in that
      // language.
      auto* editor = new ZQFanCurveEditor(ZQFanCurveEditorModel::texts());
      layout->addWidget(editor);
      editor->sync(ZQFanCurve{}, false, ZQFanSnapshot{});
      panel.resize(width, 600);
      ZQToolTest::settle(&panel);
      const int column = editor->title(Slider::lowerTemperature)->width();
      for (const Slider which : {Slider::lowerTemperature, Slider::upperTemperature, Slider::lowerPercent}) {
        const ZQToolText* title = editor->title(which);
        EXPECT_EQ(title->width(), column) << title->text().toStdString();
        // The width of the whole text set on one line must fit the column, which rules out both
        // wrapping and cutting off.
        EXPECT_LE(QFontMetricsF(title->font()).horizontalAdvance(title->text()), title->width()) << title->text().toStdString();
        EXPECT_LE(title->height(), editor->slider(which)->height() + 4) << title->text().toStdString() << " takes more than a line";
      }
    }
  }
}

}  // namespace
