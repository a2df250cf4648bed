// The temperature-unit pickers as their pages build them (the window's temperature card and the
// settings' controls) in every interface language, both units, at 1x and 2x: the label begins at the
// title's leading edge and its ink keeps to the title area, clear of the chevron.

#include <QHBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

#include "ZQFanPanelTestFixture.h"
#include "ZQFanMenuDisplayPicker.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQFanPickerText.h"
#include "ZQFanPreferenceControls.h"
#include "ZQFanWindowCards.h"
#include "ZQToolPicker.h"

namespace ZQFanPanelTest {
namespace {

// The picker's face: the title inset 10 from the leading edge, 21 before the chevron, which is 10 in
// from the trailing edge.
constexpr int inset = 10;
constexpr int titleToChevron = 21;

int difference(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

QImage renderAt(QWidget* widget, qreal ratio) {
  QImage image((QSizeF(widget->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::white);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Ink columns (device pixels) in the middle rows of `image` that differ from `reference`.
std::vector<int> inkColumns(const QImage& image, const QImage& reference, qreal ratio) {
  std::vector<int> columns;
  for (int x = 0; x < image.width(); ++x)
    for (int y = int(6 * ratio); y < int(20 * ratio); ++y)
      if (difference(image.pixel(x, y), reference.pixel(x, y)) > 40) {
        columns.push_back(x);
        break;
      }
  return columns;
}

using UnitPickerTest = PanelTest;

TEST_F(UnitPickerTest, TheLabelKeepsToTheTitleAreaClearOfTheChevronInEveryLanguageAt1xAnd2x) {
  ZQFanPreferenceControls controls(ZQFanPanelPresenters::preferenceTexts());
  QWidget host;
  auto* row = new QHBoxLayout(&host);
  auto* card = new ZQFanWindowTemperatureCard([] { return zqFanSharedPickerLabel(); });
  row->addWidget(card);
  row->addWidget(controls.unitPicker());
  // The controls this test does not place still belong to a window, as they do in a page.
  for (QWidget* unplaced : {static_cast<QWidget*>(controls.languagePicker()), static_cast<QWidget*>(controls.animationSwitch()),
                            static_cast<QWidget*>(controls.displayPicker())})
    unplaced->setParent(&host);
  auto* windowPicker = card->findChild<ZQToolPickerBase*>(QStringLiteral("unitPicker"));
  ASSERT_TRUE(windowPicker);
  const std::pair<const char*, ZQToolPickerBase*> pickers[] = {{"window", windowPicker}, {"settings", controls.unitPicker()}};
  ZQToolTest::settle(&host);

  for (ZQFanLanguage language : ZQFanLanguage::allCases()) {
    localization.engine().setLanguage(language);
    host.setLayoutDirection(language.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    controls.setTexts(ZQFanPanelPresenters::preferenceTexts());
    for (const bool fahrenheit : {false, true}) {
      ZQFanPreferences preferences;
      preferences.fahrenheit = fahrenheit;
      controls.sync(preferences, ZQFanSnapshot{});
      card->sync({}, fahrenheit);
      ZQToolTest::settle(&host);
      for (const auto& [name, picker] : pickers) {
        auto* label = picker->findChild<ZQFanPickerTextView*>(QStringLiteral("pickerText"));
        ASSERT_TRUE(label);
        const bool rtl = picker->layoutDirection() == Qt::RightToLeft;
        const int titleWidth = picker->width() - 2 * inset - zqPickerChevronSide() - titleToChevron;
        for (const qreal ratio : {1.0, 2.0}) {
          SCOPED_TRACE(std::string(language.rawValue()) + ", " + name + (fahrenheit ? ", °F" : ", °C") + " at " +
                       std::to_string(int(ratio)) + "x: " + label->text().toStdString());
          label->hide();
          const QImage face = renderAt(picker, ratio);
          label->show();
          const QImage shown = renderAt(picker, ratio);
          QImage blank(face.size(), face.format());
          blank.fill(face.pixel(face.width() / 2, 2));  // the face's fill, above the title and chevron
          const std::vector<int> chevron = inkColumns(face, blank, ratio);
          const std::vector<int> text = inkColumns(shown, face, ratio);
          ASSERT_FALSE(chevron.empty()) << "no chevron drawn";
          ASSERT_FALSE(text.empty()) << "no label drawn";
          // The title area in device columns, mirrored right to left.
          const int titleLeft = int((rtl ? picker->width() - inset - titleWidth : inset) * ratio);
          const int titleRight = int((rtl ? picker->width() - inset : inset + titleWidth) * ratio) - 1;
          EXPECT_GE(text.front(), titleLeft) << "the label runs out of its area";
          EXPECT_LE(text.back(), titleRight) << "the label runs out of its area";
          const int leading = rtl ? titleRight - text.back() : text.front() - titleLeft;
          EXPECT_LE(leading, int(3 * ratio)) << "the label starts " << leading << " pixels into its area";
          const bool clear = rtl ? chevron.back() < text.front() : text.back() < chevron.front();
          EXPECT_TRUE(clear) << "the label's ink spans " << text.front() << ".." << text.back() << ", the chevron's "
                             << chevron.front() << ".." << chevron.back();
        }
      }
    }
  }
}

}  // namespace
}  // namespace ZQFanPanelTest
