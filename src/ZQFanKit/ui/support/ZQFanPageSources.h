#pragma once
// How a page follows what it shows. A page (the popover's view, the window's dashboard and its settings
// panel) is the one subscriber to the fan service, the preferences store and the language for
// everything under it: its controls take values and emit requests. Every page refreshes the same way:
//   - a new language: `retranslate` (the catalog texts; a page sets its locale and direction there
//     first), then `sync`;
//   - a new sample while the page resolves zqToolVisible true (a hidden page catches up once, when it
//     is visible again), a change of the service's busy state, error or helper status, and of the
//     store's preferences or error: `sync` (the values; a page sets its catalog texts in
//     `retranslate`, though a card it syncs may set its own when it finds the catalog changed since);
//   - the service's mode: `modeChanged` when given; else, for a page that keeps a choice of its own
//     (`choice`), the choice hears the mode (ZQFanTabChoice::published), then `sync`; else `sync`;
//   - the manual percentages: `manualChanged`, handed the fans of the latest sample and the stored
//     percentages, when given; else nothing. A drag step of one fan card stores a percentage; handing
//     only the percentages to the cards keeps that step from redrawing the page it came from;
//   - zqToolVisible: a page that `followsVisibility` (its rotors turn only while it is visible) runs
//     `sync` on every change of it, which is also the hidden page's catch-up; else `sync` runs on
//     becoming visible only when a sample came while hidden;
//   - its appearance: for a page with a `consumer` id, the show its sampling consumer counts as one
//     (ZQFanSamplingConsumer); else becoming visible. The choice hears it (ZQFanTabChoice::appear).
//     A consumer's appearance syncs only if the choice moved, and for a page that follows visibility
//     only while it is visible (out of view, it draws when it comes into view).
// Becoming visible thus draws a page once, however many of these it sets off.
// A dashboard reads what it follows as one value (`zqFanReadSources`) and draws the page model made of
// it (ZQFanPageModel.h).
// The connections end with the page. The service, the store and `language` must outlive it. Main
// thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZQFanHelperStatus.h"
#include "ZQFanModels.h"
#include "ZQFanPreferences.h"

class QWidget;
class ZQFanLanguageEvents;
class ZQFanPreferencesStore;
class ZQFanService;

class ZQFanTabChoice;

struct ZQFanPageRefresh {
  std::function<void()> retranslate;
  std::function<void()> sync;
  std::function<void()> modeChanged = {};
  std::function<void(const std::vector<ZQFanReading>& fans, const std::map<std::int64_t, double>& percentages)>
      manualChanged = {};
  ZQFanTabChoice* choice = nullptr;  // must outlive the page
  bool followsVisibility = false;
  std::string consumer = {};  // empty: the page is no sampling consumer
};

// `language` null: the shared language events.
void zqFanFollowSources(QWidget* page, ZQFanService& fans, ZQFanPreferencesStore& settings,
                        ZQFanLanguageEvents* language, ZQFanPageRefresh refresh);

// Everything a dashboard follows, as read at one moment. `choice` is the page's own chosen mode (the tab
// shown as chosen); `mayMove` whether the page may move now (shown, visible in its panel, motion not
// reduced).
struct ZQFanPageSources {
  ZQFanSnapshot snapshot;
  ZQFanMode inForce = ZQFanMode::system;
  ZQFanMode choice = ZQFanMode::system;
  bool busy = false;
  bool canControl = false;
  ZQFanHelperStatus helperStatus = ZQFanHelperStatus::notRegistered;
  bool registrationLost = false;  // ZQFanService::helperRegistrationLost
  std::optional<std::string> storeError;
  std::optional<std::string> serviceError;
  ZQFanPreferences preferences;
  std::map<std::int64_t, double> manualPercentages;
  bool mayMove = false;
};

// How a page's tabs choose a mode. The popover's tab waits for the service: it shows the mode in force
// until the service has answered a press or an apply (the custom tab, which commands nothing, moves at
// once), a real change of the mode in force replaces the choice, its slider shows only while manual is
// both chosen and in force, and maximum and manual are offered only while the service can control the
// fans. The window's tab moves at once and keeps its choice (its plan) until a tab or the next
// appearance changes it, and the plan alone decides the slider.
enum class ZQFanTabRule { waitsForService, movesAtOnce };

// What a press on a tab does: whether the page's choice moved to the tab now, and whether the page asks
// the service for the mode (the custom tab only shows the curve until it is applied).
struct ZQFanTabPress {
  bool choosesAtOnce = false;
  bool asksService = false;
  friend bool operator==(const ZQFanTabPress&, const ZQFanTabPress&) = default;
};

// A page's chosen mode under its rule. It starts at system; each method says whether the choice
// changed.
class ZQFanTabChoice {
 public:
  ZQFanTabChoice(ZQFanTabRule rule, ZQFanMode inForce) : rule_(rule), last_(inForce) {}

  ZQFanTabRule rule() const { return rule_; }
  ZQFanMode choice() const { return choice_; }

  // A press on the tab of `mode`.
  ZQFanTabPress press(ZQFanMode mode);
  // The service answered a press or an apply the page asked it for; `inForce` is its mode now.
  bool answered(ZQFanMode inForce);
  // The page appears (is shown, or visible again): the choice shows the mode in force.
  bool appear(ZQFanMode inForce);
  // The service published its mode, perhaps unchanged.
  bool published(ZQFanMode inForce);

 private:
  bool choose(ZQFanMode mode);

  ZQFanTabRule rule_;
  ZQFanMode choice_ = ZQFanMode::system;
  ZQFanMode last_;  // the mode in force last seen
};

// A press on the tab of `mode` of `page`, whose choice is `choice`: the choice moves where its rule
// says, the service is asked for the mode where the press asks it (with the stored curve), and the
// service's answer is handed to the choice. `sync` redraws the page whenever the choice changed.
void zqFanPressTab(QWidget* page, ZQFanService& fans, const ZQFanPreferencesStore& settings, ZQFanTabChoice& choice,
                   ZQFanMode mode, const std::function<void()>& sync);
// Asks the service for `mode` for `page` (an apply, a tab's press), as `zqFanPressTab` does.
void zqFanSelectMode(QWidget* page, ZQFanService& fans, const ZQFanPreferencesStore& settings, ZQFanTabChoice& choice,
                     ZQFanMode mode, const std::function<void()>& sync);

// Whether `page` may move now: shown, visible in its panel, motion not reduced.
bool zqFanMayMove(const QWidget* page);

// The sources as `fans` and `settings` publish them now.
ZQFanPageSources zqFanReadSources(const ZQFanService& fans, const ZQFanPreferencesStore& settings, ZQFanMode choice,
                                  bool mayMove);
