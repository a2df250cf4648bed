#pragma once
// The menu-bar popover: a dashboard page (the hottest CPU and GPU, the mode tabs, the list of cards
// and the footer) and a settings page (a header with a back button over the three settings cards).
//
// The host owns which page shows (`ZQBoolState`, set by the host at any time and by the footer's
// settings and the header's back buttons), the close action (run on Escape that no control inside
// takes: a picker's open list takes it first) and the quit action (run once when the quit confirmation
// is confirmed). The view's window title, "风扇与温度" in the interface language, names the popover that
// hosts it. It makes the view's zqToolVisible follow its window
// (see zqFollowPopoverVisibility) so that nothing moves while the popover is closed; reduce motion is
// read from the environment as well.
//
// The view keeps the popover's state for as long as it lives: the selected mode (the tab shown as
// chosen), the sensor card's expansion and search, and whether the quit confirmation is up. The
// selected mode follows the mode in force when the view is shown, when it becomes visible again and
// when the service's mode really changes (a re-published unchanged mode is ignored); a mode tab, an
// apply and the custom tab are its only other writers. The locale and layout direction of the whole
// view follow the effective interface language (right to left for Arabic and Hebrew).
//
// The popover registers no sampling consumer: it shows what the service last published. Cards are
// kept by fan id and updated in place. The view is the one place that talks to the service, the store
// and the language, and the one route that refreshes its elements, as every page does
// (ZQFanPageSources.h): `retranslate` on a new language, `sync` on every other change; a change of the
// manual percentages reaches only the fan cards.
// Tab and Shift-Tab visit the controls of the page shown in reading order, each scrolled into view
// (ZQToolKeyboard); the view itself holds the focus when the popover opens without a focused control
// (Escape closes it from there) and is no Tab stop.
// Its elements carry object names: "dashboardPage", "settingsPage", "modeTabs", "fanCard:<id>",
// "errorBanner", "emptyState", "loadingRow", "curveSettings", "helperPrompt", "sensorCard",
// "temperatureTile:CPU" and ":GPU", the settings header's "settingsStatus" (its "error" property
// true while the latest sample failed). Main thread only.

#include <QObject>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ZQFanKeyedCards.h"
#include "ZQFanModels.h"
#include "ZQFanPageModel.h"
#include "ZQFanPreferencesEdit.h"

class NSPopover;
class QScrollArea;
class QVBoxLayout;
class ZQFanLanguageEvents;
class ZQFanPopoverControlSettings;
class ZQFanPopoverCurveSettings;
class ZQFanPopoverDisplaySettings;
class ZQFanPopoverEmptyState;
class ZQFanPopoverErrorBanner;
class ZQFanPopoverFanCard;
class ZQFanPopoverFooter;
class ZQFanPopoverHelperPrompt;
class ZQFanIconButton;
class ZQFanPopoverSensorCard;
class ZQFanModeTabs;
class ZQFanLoadingRow;
class ZQFanPreferencesStore;
class ZQFanQuitAlert;
class ZQFanService;
class ZQToolText;

// A Boolean the host owns and the view reads and writes; `changed` fires on real changes only.
class ZQBoolState : public QObject {
  Q_OBJECT
 public:
  explicit ZQBoolState(bool value = false, QObject* parent = nullptr) : QObject(parent), value_(value) {}
  bool value() const { return value_; }
  void set(bool value);

 signals:
  void changed(bool value);

 private:
  bool value_;
};

// One temperature tile: the title and its symbol, "最高温度", the value in the chosen unit and the unit.
// The prominent tile is white on the blue gradient; the other sits on the card colour. Assistive
// technology reads it as one text (`spokenText`: the four read together).
class ZQFanPopoverTemperatureTile : public QWidget {
 public:
  enum class Look { plain, prominent };
  ZQFanPopoverTemperatureTile(const QString& title, const QString& symbol, Look look, QWidget* parent = nullptr);
  void retranslate();
  void sync(const std::optional<double>& celsius, bool fahrenheit);
  QString valueText() const;
  QString unitText() const;
  QString spokenText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool prominent_;
  QString title_;
  ZQToolText* caption_;
  ZQToolText* value_;
  ZQToolText* unit_;
};

class ZQFanMenuView : public QWidget {
 public:
  // `quit` defaults to quitting the application; `language` to the shared language events.
  ZQFanMenuView(ZQFanPreferencesStore& settings, ZQFanService& fans, ZQBoolState& showingSettings,
                std::function<void()> close, std::function<void()> quit = {}, ZQFanLanguageEvents* language = nullptr,
                QWidget* parent = nullptr);
  ~ZQFanMenuView() override;

  // The content size the application's popover gives the view (the view fills whatever it is given);
  // the gallery's sheets show it at the same size.
  static constexpr QSize popoverContentSize{468, 525};

  // Raises the quit confirmation (as the footer's quit button does).
  void confirmQuit();

  // The catalog texts of both pages in the interface language, after the language's locale and
  // direction.
  void retranslate();
  // Everything both pages show of the service and the store.
  void sync();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  class StatusDot;
  QWidget* buildDashboard();
  QWidget* buildSettings();
  void selectTab(ZQFanMode mode);
  // Scrolls the helper prompt into view and gives its button the focus.
  void revealHelperPrompt();
  // The prompt follows the fans; while the system has lost the registration it follows the banner, in
  // view with what the banner says of the fans.
  void placeHelperPrompt(bool first);
  void follow(ZQFanPopoverCurveSettings* card);
  void editPreferences(const ZQFanPreferencesEdit& edit);
  void enableHelper();
  void syncPage();
  void manualEdited(std::int64_t fanId, double percent);
  void manualReleased();

  ZQFanPreferencesStore& settings_;
  ZQFanService& fans_;
  ZQBoolState& showingSettings_;
  std::function<void()> close_;
  ZQFanTabChoice choice_;
  ZQFanPageModel model_;

  QWidget* dashboard_ = nullptr;
  QWidget* settingsPage_ = nullptr;
  ZQFanPopoverTemperatureTile* cpu_ = nullptr;
  ZQFanPopoverTemperatureTile* gpu_ = nullptr;
  ZQFanModeTabs* tabs_ = nullptr;
  ZQFanPopoverErrorBanner* banner_ = nullptr;
  ZQFanPopoverEmptyState* empty_ = nullptr;
  ZQFanLoadingRow* loading_ = nullptr;
  ZQFanPopoverCurveSettings* dashboardCurve_ = nullptr;
  QWidget* fanList_ = nullptr;
  using Cards = ZQFanKeyedCards<ZQFanPopoverFanCard, QVBoxLayout>;
  std::unique_ptr<Cards> cards_;
  ZQFanPopoverHelperPrompt* prompt_ = nullptr;
  QVBoxLayout* dashboardItems_ = nullptr;  // the banner, the fans, the prompt, the sensors
  ZQFanPopoverSensorCard* sensors_ = nullptr;
  ZQFanPopoverFooter* footer_ = nullptr;
  ZQFanIconButton* back_ = nullptr;
  ZQToolText* headerTitle_ = nullptr;
  ZQToolText* headerDetail_ = nullptr;
  StatusDot* dot_ = nullptr;
  ZQFanPopoverDisplaySettings* displaySettings_ = nullptr;
  ZQFanPopoverControlSettings* controlSettings_ = nullptr;
  ZQFanPopoverCurveSettings* curveSettings_ = nullptr;
  ZQFanQuitAlert* quitAlert_ = nullptr;
};

// Makes `panel`'s zqToolVisible follow whether `popover` is shown: false now unless it is shown, then
// on every show and hide.
void zqFollowPopoverVisibility(NSPopover& popover, QWidget* panel);
