/*
 * Checks four pieces: a slider, a search field, a language change relay and a string table. The
 * slider tests feed it mouse and key events and count two signals, one for values and one for the
 * start and end of an edit, so a silent change by code can be told from a change by the user. The
 * relay tests post from the main thread and from a second one, and rely on a queued delivery
 * waiting until the test runs the event loop. The string table test writes a small bundle to a
 * temporary folder and counts file reads to show what is cached.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <functional>
#include <new>
#include <thread>

#include "ToolTestSupport.h"
#include "ZQFanSliderAndSearchField.h"
#include "ZQFanLanguageEvents.h"
#include "ZQFanLocalization.h"
#include "ZQFanStringTable.h"
#include "ZQFileIO.h"
#include "ZQTestSupport.h"

namespace {

// The grid starts at the lower end, not at zero: from 35.5 with step 1, 36.1 becomes 36.5. The
// upper end is a stop too, even when it is off the grid. In 35.5 to 90, 89.6 is nearest to the
// grid value 89.5, but 89.8 is 0.2 from 90 and 0.3 from 89.5, so it gives 90.
TEST(FanSlider, SnapsToStepsCountedFromTheLowerEndAndReachesTheUpperEnd) {
  struct Case {
    double raw, lower, upper, step, expected;
  };
  // The last row holds the edge cases: a range of one value returns that value, a raw value that
  // is not a number returns the lower end, and step 0 leaves 41.3 as it is.
  const Case cases[] = {
      {52.4, 30, 75, 1, 52},     {52.6, 30, 75, 1, 53},   {10, 30, 75, 1, 30},   {99, 30, 75, 1, 75},
      {35.9, 35.5, 90, 1, 35.5}, {36.1, 35.5, 90, 1, 36.5}, {89.6, 35.5, 90, 1, 89.5}, {89.8, 35.5, 90, 1, 90},
      {50, 50, 50, 1, 50},       {std::numeric_limits<double>::quiet_NaN(), 30, 75, 1, 30}, {41.3, 30, 75, 0, 41.3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZQFanSlider::snapped(c.raw, c.lower, c.upper, c.step), c.expected) << c.raw << " in " << c.lower << "-" << c.upper;
}

TEST(FanSlider, OnlyTheUserEmitsValuesAndEditingNotices) {
  ZQFanSlider slider;
  slider.resize(200, 20);
  slider.setStep(1);
  QSignalSpy edited(&slider, &ZQFanSlider::valueEdited);
  QSignalSpy editing(&slider, &ZQFanSlider::editingChanged);
  slider.setRange(30, 75);
  slider.setValue(45);
  // Moving the lower end under a value that still fits, 45 in 40 to 75, must be as silent as
  // setting the value.
  slider.setRange(40, 75);
  EXPECT_EQ(edited.count(), 0);
  ZQToolTest::settle(&slider);
  const int y = 10;
  // The press alone starts the edit and emits the one value counted below. int() cuts the position
  // to a whole pixel, so the emitted value is compared with value() and not with 60.
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(int(slider.knobX(60)), y));
  ASSERT_EQ(editing.count(), 1);
  EXPECT_TRUE(editing.at(0).at(0).toBool());
  // Moves within one step emit nothing.
  QMouseEvent move(QEvent::MouseMove, QPointF(slider.knobX(60) + 0.2, y), slider.mapToGlobal(QPointF(slider.knobX(60) + 0.2, y)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  // QTest::mouseMove takes whole pixels only, so the move of 0.2 pixel is built by hand and sent
  // directly.
  QApplication::sendEvent(&slider, &move);
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(int(slider.knobX(60)), y));
  EXPECT_EQ(edited.count(), 1);
  EXPECT_EQ(edited.at(0).at(0).toDouble(), slider.value());
  ASSERT_EQ(editing.count(), 2);
  EXPECT_FALSE(editing.at(1).at(0).toBool());
  // Right to left, the lower end is on the right.
  slider.setLayoutDirection(Qt::RightToLeft);
  EXPECT_GT(slider.knobX(40), slider.knobX(75));
}

TEST(FanSlider, HidingOrDisablingMidDragEndsTheEditWithoutEmittingTheUnreleasedValue) {
  // Each entry interrupts the drag when called with true and undoes that with false. The third
  // disables only the parent, so the slider has to notice a state it inherits.
  const std::function<void(ZQFanSlider&, bool)> interruptions[] = {
      [](ZQFanSlider& s, bool on) { s.setVisible(!on); },
      [](ZQFanSlider& s, bool on) { s.setEnabled(!on); },
      [](ZQFanSlider& s, bool on) { s.parentWidget()->setEnabled(!on); },
  };
  for (std::size_t i = 0; i < std::size(interruptions); ++i) {
    SCOPED_TRACE(i);
    QWidget parent;
    auto* slider = new ZQFanSlider(&parent);
    slider->setGeometry(0, 0, 200, 20);
    slider->setStep(1);
    slider->setRange(0, 100);
    parent.show();
    ZQToolTest::settle(&parent);
    QSignalSpy edited(slider, &ZQFanSlider::valueEdited);
    QSignalSpy editing(slider, &ZQFanSlider::editingChanged);
    const int y = 10;
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(int(slider->knobX(30)), y));
    QTest::mouseMove(slider, QPoint(int(slider->knobX(40)), y));
    // One value from the press near 30 and one from the move to 40. These two are the baseline:
    // the count must still be 2 after the interruption.
    ASSERT_EQ(edited.count(), 2);

    interruptions[i](*slider, true);
    EXPECT_FALSE(slider->editing());
    EXPECT_TRUE(slider->cancelled());
    ASSERT_EQ(editing.count(), 2);
    EXPECT_FALSE(editing.at(1).at(0).toBool());
    // What reaches it afterwards is no longer the edit: no value, no second notice.
    interruptions[i](*slider, false);
    ZQToolTest::settle(&parent);
    for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonRelease}) {
      const QPointF at(slider->knobX(70), y);
      // The position belongs to 70, so a drag that had survived would show up as a third value and
      // as value() 70 instead of 40.
      QMouseEvent event(type, at, slider->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseMove ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(slider, &event);
    }
    EXPECT_EQ(edited.count(), 2);
    EXPECT_EQ(editing.count(), 2);
    EXPECT_EQ(slider->value(), 40);
    slider->setValue(90);  // the owner moves it again
    EXPECT_EQ(slider->value(), 90);

    // The next edit is the user's own again.
    QTest::keyClick(slider, Qt::Key_End);
    // A key press is a whole edit of its own: it clears the cancelled state and sends a start and
    // an end notice, which takes the count from 2 to 4.
    EXPECT_FALSE(slider->cancelled());
    EXPECT_EQ(editing.count(), 4);
  }
}

TEST(FanSearchField, RightToLeftMirrorsTheGlassAndTheFieldOfEveryLook) {
  using Kind = ZQFanSearchField::Kind;
  for (Kind kind : {Kind::list, Kind::popover, Kind::window}) {
    SCOPED_TRACE(int(kind));
    // Index 0 holds the left to right geometry and index 1 the right to left one; the comparison
    // of the direction below gives the index.
    QRect fields[2];
    QRect glasses[2];
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
      ZQFanSearchField search(kind);
      search.setLayoutDirection(direction);
      search.resize(290, search.sizeHint().height());
      ZQToolTest::settle(&search);
      QWidget* glass = nullptr;
      for (QWidget* child : search.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->property("symbol") == QStringLiteral("magnifyingglass")) glass = child;
      ASSERT_TRUE(glass);
      fields[direction == Qt::RightToLeft] = search.field()->geometry();
      glasses[direction == Qt::RightToLeft] = glass->geometry();
    }
    // Reflects a rectangle in the fixed width of 290. One at x 10 with width 20 lands at 290 - 10
    // - 20 = 260; y and the size stay the same.
    const auto mirrored = [](const QRect& r) { return QRect(290 - r.x() - r.width(), r.y(), r.width(), r.height()); };
    EXPECT_EQ(fields[1], mirrored(fields[0]));
    EXPECT_EQ(glasses[1], mirrored(glasses[0]));
    EXPECT_FALSE(fields[0].intersects(glasses[0]));
  }
}

TEST(FanLanguageEvents, DeliversOnTheMainThreadWhateverThreadPosts) {
  ZQNotificationCenter center;
  ZQFanLanguageEvents events(&center);
  std::vector<bool> onMain;
  // There is no context object, so the lambda runs on whatever thread emits the signal. That makes
  // the recorded flag a real check, and it keeps the unlocked vector on one thread as long as the
  // relay does its work.
  QObject::connect(&events, &ZQFanLanguageEvents::languageChanged,
                   [&] { onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread()); });
  center.post(ZQFanLocalization::languageDidChangeNotification);
  std::thread([&] { center.post(ZQFanLocalization::languageDidChangeNotification); }).join();
  // The post from the main thread has been delivered at once. The other thread has ended, but its
  // delivery still waits for the event loop, so there is one entry until processEvents() runs.
  ASSERT_EQ(onMain.size(), 1u);
  QApplication::processEvents();
  EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
  EXPECT_EQ(ZQFanLanguageEvents::direction(ZQFanLanguage::hebrew), Qt::RightToLeft);
  EXPECT_EQ(ZQFanLanguageEvents::direction(ZQFanLanguage::japanese), Qt::LeftToRight);
  EXPECT_EQ(ZQFanLanguageEvents::locale(ZQFanLanguage::arabic).language(), QLocale::Arabic);
  EXPECT_EQ(ZQFanLanguageEvents::locale(ZQFanLanguage::brazilianPortuguese).territory(), QLocale::Brazil);
}

TEST(FanLanguageEvents, ADestroyedReceiverIsNeverCalled) {
  // The second receiver is built where the first one was, so a delivery still addressed to the first
  // reaches a live object and shows as a call, with or without the address sanitizer.
  ZQNotificationCenter center;
  // Raw storage, so that both receivers get the same address. Nothing destroys them automatically:
  // each destructor is called by hand, the second one before the storage and the center go out of
  // scope.
  alignas(ZQFanLanguageEvents) unsigned char place[sizeof(ZQFanLanguageEvents)];
  auto* first = new (place) ZQFanLanguageEvents(&center);
  std::thread([&] { center.post(ZQFanLocalization::languageDidChangeNotification); }).join();
  // The post above is still queued here, because no event has been processed since. Running the
  // event loop before this line would deliver it to the first receiver and test nothing.
  first->~ZQFanLanguageEvents();
  auto* second = new (place) ZQFanLanguageEvents(&center);
  int calls = 0;
  QObject::connect(second, &ZQFanLanguageEvents::languageChanged, [&] { ++calls; });
  QApplication::processEvents();  // the queued delivery finds nobody and does nothing
  EXPECT_EQ(calls, 0) << "the first receiver's delivery reached the second";
  center.post(ZQFanLocalization::languageDidChangeNotification);
  EXPECT_EQ(calls, 1) << "the second receiver hears its own";
  second->~ZQFanLanguageEvents();
}

TEST(FanStringTable, ReadsEachLanguagesTablesOnceAndFallsBackToTheKey) {
  ZQTest::TemporaryFolder folder;
  const auto app = folder.path() / "Fan.app";
  const auto resources = app / "Contents" / "Resources";
  std::filesystem::create_directories(resources / "fr.lproj");
  ASSERT_TRUE(ZQWriteFileAtomically(app / "Contents" / "Info.plist",
                                    R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                                    R"(<key>CFBundleIdentifier</key><string>com.example.fan</string></dict></plist>)"));
  ASSERT_TRUE(ZQWriteFileAtomically(resources / "fr.lproj" / "Localizable.json", R"({"RPM": "tr/min", "%lld%": "%lld %"})"));
  // This table stands behind the French one: "°C" is missing there and is found here. "x" has a
  // number instead of a string, so the lookup gives the key itself.
  ASSERT_TRUE(ZQWriteFileAtomically(resources / "Localizable.json", R"({"RPM": "RPM", "°C": "°C", "x": 3})"));
  auto bundle = ZQBundle::at(app);
  ASSERT_TRUE(bundle);
  ZQFanStringTable table(bundle);
  EXPECT_EQ(table.text("RPM", ZQFanLanguage::french), "tr/min");
  EXPECT_EQ(table.text("°C", ZQFanLanguage::french), "°C");
  EXPECT_EQ(table.text("%lld%", ZQFanLanguage::french), "%lld %");
  EXPECT_EQ(table.text("x", ZQFanLanguage::french), "x");
  // Four French lookups have opened two files, the French table and the common one. The first
  // German lookup adds one more read, and a key that is missing everywhere adds none.
  EXPECT_EQ(table.filesRead(), 2);
  EXPECT_EQ(table.text("RPM", ZQFanLanguage::german), "RPM");
  EXPECT_EQ(table.text("—", ZQFanLanguage::german), "—");
  EXPECT_EQ(table.filesRead(), 3);
  // Changing the files changes nothing for languages already read.
  ASSERT_TRUE(ZQWriteFileAtomically(resources / "fr.lproj" / "Localizable.json", R"({"RPM": "changed"})"));
  EXPECT_EQ(table.text("RPM", ZQFanLanguage::french), "tr/min");
  EXPECT_EQ(table.filesRead(), 3);
  // Without a bundle there is no table to read, and the lookup still answers with the key.
  EXPECT_EQ(ZQFanStringTable(std::nullopt).text("RPM", ZQFanLanguage::french), "RPM");
  // This test program has no bundle: the shared table gives the keys, and the percent is filled.
  EXPECT_EQ(zqFanPercentText(42), "42%");
}

}  // namespace
