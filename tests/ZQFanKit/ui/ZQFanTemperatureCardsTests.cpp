// The popover's sensor card and the window's temperature card, wired to the real service and store as
// their pages wire them.

#include <QLineEdit>

#include <type_traits>

#include "ZQFanPanelTestFixture.h"
#include "ZQFanPopoverSensorCard.h"
#include "ZQFanWindowCards.h"
#include "ZQToolEnvironment.h"

namespace ZQFanPanelTest {
namespace {

using namespace ZQFanServiceTest;

ZQTemperatureReading sensor(std::string id, ZQThermalGroup group, double celsius, std::string name = "传感器") {
  return {std::move(id), std::move(name), group, celsius};
}

class TemperatureCardTest : public PanelTest {
 protected:
  TemperatureCardTest() {
    store = makeStore();
    store->editPreferences([](ZQFanPreferences& p) { p.language = ZQFanLanguage::simplifiedChinese; });
  }

  void publish(std::vector<ZQTemperatureReading> readings) {
    platform->worker->next = sample();
    platform->worker->next.temperatures = std::move(readings);
    finish(service->refresh());
  }

  // Shows the service's temperatures and the stored unit on `card` now and on every change, and saves
  // the unit the window's card reports, as the pages do.
  template <class Card>
  Card* follow(Card* card) {
    auto sync = [this, card] { card->sync(service->snapshot().temperatures, store->preferences().fahrenheit); };
    QObject::connect(service.get(), &ZQFanService::snapshotChanged, card, sync);
    QObject::connect(store.get(), &ZQFanPreferencesStore::preferencesChanged, card, sync);
    if constexpr (std::is_same_v<Card, ZQFanWindowTemperatureCard>)
      QObject::connect(card, &ZQFanWindowTemperatureCard::fahrenheitChosen, card, [this](bool fahrenheit) {
        store->editPreferences([&](ZQFanPreferences& p) { p.fahrenheit = fahrenheit; });
      });
    sync();
    return card;
  }

  // The rows that show on `card`, as "# title" and "name value" with " !" when hot.
  static std::vector<std::string> shown(QWidget* card) {
    std::vector<std::string> texts;
    for (const ZQFanTemperatureRow* row : shownRows(card)) {
      const auto& entry = row->entry();
      texts.push_back((entry.title ? "# " : "") + entry.name.toStdString() +
                      (entry.title ? "" : " " + entry.value.toStdString() + (entry.hot ? " !" : "")));
    }
    return texts;
  }

  // The header that flips the popover's sensor card.
  static QAbstractButton* header(QWidget* card) { return card->findChild<QAbstractButton*>(QStringLiteral("sensorHeader")); }

  std::unique_ptr<ZQFanPreferencesStore> store;
};

using Texts = std::vector<std::string>;

TEST_F(TemperatureCardTest, SensorCardSummarisesCollapsedAndSearchesExpanded) {
  publish({sensor("TB0T", ZQThermalGroup::battery, 31), sensor("TC0P", ZQThermalGroup::cpu, 85, "<b>CPU</b>"),
           sensor("TB1T", ZQThermalGroup::battery, 35.5)});
  QWidget panel;
  auto* card = follow(new ZQFanPopoverSensorCard(&panel));
  ZQToolEnvironment::setReduceMotion(&panel, true);
  ZQToolTest::settle(&panel);

  // Collapsed: the hottest battery reading only; the count counts every reading.
  EXPECT_EQ(shown(card), Texts{"电池 35.5 °C"});
  EXPECT_EQ(shownText(card, "sensorCount"), QStringLiteral("3"));
  EXPECT_EQ(shownText(card, "sensorNote"), QString());
  EXPECT_EQ(header(card)->accessibleName(), q("展开全部温度传感器"));

  header(card)->click();
  ASSERT_TRUE(card->expanded());
  EXPECT_FALSE(card->animating());
  EXPECT_EQ(header(card)->accessibleName(), q("收起温度传感器"));
  EXPECT_EQ(shown(card), (Texts{"# CPU", "<b>CPU</b> 85.0 °C !", "# 电池", "传感器 31.0 °C", "传感器 35.5 °C"}));

  QLineEdit* field = card->searchField()->field();
  EXPECT_TRUE(card->searchField()->clearButton()->isHidden());
  QTest::keyClicks(field, "tc0");
  EXPECT_EQ(card->search(), QStringLiteral("tc0"));
  EXPECT_EQ(shown(card), (Texts{"# CPU", "<b>CPU</b> 85.0 °C !"}));
  EXPECT_FALSE(card->searchField()->clearButton()->isHidden());
  QTest::keyClicks(field, "zz");
  EXPECT_TRUE(shown(card).empty());
  EXPECT_EQ(shownText(card, "sensorNote"), q("没有匹配的传感器"));

  // The rows follow a new sample and the unit in place; the search keeps its text.
  const QWidget* firstRow = nullptr;
  static_cast<QAbstractButton*>(card->searchField()->clearButton())->click();
  EXPECT_EQ(card->search(), QString());
  EXPECT_TRUE(field->text().isEmpty());
  firstRow = shownRows(card).at(0);
  store->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = true; });
  publish({sensor("TC0P", ZQThermalGroup::cpu, 84.9)});
  EXPECT_EQ(shownRows(card).at(0), firstRow);
  EXPECT_EQ(shown(card), (Texts{"# CPU", "传感器 184.8 °F"}));

  // Collapsing keeps the search for the next expansion.
  card->setSearch(QStringLiteral("x"));
  header(card)->click();
  EXPECT_FALSE(card->expanded());
  EXPECT_EQ(card->search(), QStringLiteral("x"));
  publish({});
  EXPECT_EQ(shownText(card, "sensorNote"), q("等待温度读数…"));
  EXPECT_TRUE(shown(card).empty());
}

TEST_F(TemperatureCardTest, SensorCardFadesTheNewSectionUnlessMotionIsReduced) {
  ZQFanPopoverSensorCard card;
  follow(&card);
  ZQToolTest::settle(&card);
  header(&card)->click();
  EXPECT_TRUE(card.animating());
  QTRY_VERIFY_WITH_TIMEOUT(!card.animating(), 2000);
  EXPECT_TRUE(card.expanded());
  ZQToolEnvironment::setReduceMotion(&card, true);
  header(&card)->click();
  EXPECT_FALSE(card.animating());
  EXPECT_FALSE(card.expanded());
}

TEST_F(TemperatureCardTest, WindowCardListsEveryGroupAndSwitchesTheStoredUnit) {
  publish({sensor("TW0P", ZQThermalGroup::other, 40), sensor("TC0P", ZQThermalGroup::cpu, 85)});
  ZQFanWindowTemperatureCard card;
  follow(&card);
  card.resize(500, 400);
  ZQToolTest::settle(&card);
  EXPECT_EQ(shown(&card), (Texts{"# CPU", "传感器 85.0 °C !", "# 其他传感器", "传感器 40.0 °C"}));
  EXPECT_EQ(shownText(&card, "sensorNote"), QString());
  EXPECT_EQ(card.unitPicker()->toolTip(), q("摄氏度 °C"));

  // Choosing °F in the picker saves it: rows, tool tip and a new store on the same file follow.
  QTest::mouseClick(card.unitPicker(), Qt::LeftButton);
  ASSERT_TRUE(card.unitPicker()->list());
  const auto rows = card.unitPicker()->list()->findChildren<QAbstractButton*>();
  ASSERT_EQ(rows.size(), 2);
  QTest::mouseClick(rows[1], Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(store->preferences().fahrenheit);
  EXPECT_EQ(card.unitPicker()->toolTip(), q("华氏度 °F"));
  EXPECT_EQ(shown(&card)[1], "传感器 185.0 °F !");
  EXPECT_TRUE(makeStore()->preferences().fahrenheit);

  // The search narrows the rows, not the count; empty texts tell a search from no sensors.
  QTest::keyClicks(card.searchField()->field(), "x");
  EXPECT_TRUE(shown(&card).empty());
  EXPECT_EQ(shownText(&card, "sensorNote"), q("没有匹配的传感器。"));
  EXPECT_EQ(shownText(&card, "sensorCount"), QStringLiteral("2"));
  card.setSearch(QString());
  publish({});
  EXPECT_EQ(shownText(&card, "sensorNote"), q("尚未读取到可用温度传感器。"));
  EXPECT_EQ(shownText(&card, "sensorCount"), QStringLiteral("0"));
}

}  // namespace
}  // namespace ZQFanPanelTest
