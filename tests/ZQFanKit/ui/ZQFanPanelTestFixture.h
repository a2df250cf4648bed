#pragma once
// What the panel tests build on: the fan service in local mode over the service tests' fakes (a
// helper whose replies can be held), a preferences store over a file in a temporary folder, and the
// interface in its source language.

#include <QApplication>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

#include "ZQBundle.h"

#include "ToolTestSupport.h"
#include "ZQFanModels.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanServiceTestFixture.h"
#include "ZQFanServiceTestSupport.h"
#include "ZQTestSupport.h"

class QAbstractButton;
class ZQFanRotorAnimation;
class ZQFanSlider;
class ZQFanSpeedBar;
class ZQFanTemperatureRow;

namespace ZQFanPanelTest {

// A fan card as its user sees it, found under a page by the object names the card and its children
// carry. Empty (false) when the page shows no card for the fan.
struct FanCard {
  QWidget* card = nullptr;
  std::int64_t id = 0;

  explicit operator bool() const { return card; }
  // What the child named `name` shows ("fanName", "fanSpeed", "fanPercent", "fanMinimum",
  // "fanMaximum"); "fanTarget" is empty while hidden.
  QString text(const char* name) const;
  ZQFanRotorAnimation* rotor() const;
  ZQFanSlider* slider() const;
  ZQFanSpeedBar* bar() const;
  bool showsSlider() const;
};

// The card of fan `id` under `page`.
FanCard fanCard(QWidget* page, std::int64_t id);
// Counts, while the turning `rotor` repaints three times after a first repaint, the paints of the other
// widgets of its window that reach its place (the cards beneath it, a border over it): none when its
// frames repaint the rotor alone. -1 when it did not repaint that often within 5 seconds.
int paintsBeneath(ZQFanRotorAnimation* rotor);
// How many fan cards `page` holds.
int fanCardCount(QWidget* page);
// The mode whose tab of the tabs "modeTabs" under `page` is checked (the tab a screen reader reads as
// selected); none when no tab is.
std::optional<ZQFanMode> chosenTab(QWidget* page);
// The text of the one text named `name` under `within` that shows there; empty when none shows.
QString shownText(QWidget* within, const char* name);
// The temperature rows (group titles among them) that show under `within`, top to bottom.
std::vector<ZQFanTemperatureRow*> shownRows(QWidget* within);

class PanelTest : public ZQFanServiceTest::ServiceTest {
 protected:
  PanelTest() {
    localization.engine().setLanguage(ZQFanLanguage::simplifiedChinese);
    QApplication::setPalette(ZQToolTest::palette(false));
  }
  ~PanelTest() override { QApplication::processEvents(); }

  // A store reading and writing the test's own file; its re-read timer only fires when told.
  std::unique_ptr<ZQFanPreferencesStore> makeStore() {
    auto [timer, state] = FakeTimer::make();
    return std::make_unique<ZQFanPreferencesStore>(folder / "preferences.json", std::move(timer));
  }

  // Answers every held message and every later one, and lets the operations end.
  void releaseHelper() {
    answerEverything();
    while (!platform->helper.unanswered.empty()) platform->helper.answer();
    ZQFanServiceTest::settle();
  }

  static QString q(const char* utf8) { return QString::fromUtf8(utf8); }

  // The texts that shown widgets under `root` carry (texts, titles, placeholders, tool tips, accessible
  // names and values) and that contain Chinese characters, each with the widget's class.
  static std::vector<QString> chineseTexts(QWidget* root);

  // The names of the scroll views under `root` (itself included) whose vertical bar has arrow buttons,
  // the platform's default bar rather than the tool kit's slim indicators.
  static std::vector<QString> scrollBarsWithArrows(QWidget* root);

  // A bundle in the test's folder whose resources are the application's string tables as shipped.
  std::optional<ZQBundle> tablesBundle() const;

  ZQTest::TemporaryFolder folder;
};

}  // namespace ZQFanPanelTest
