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
//   - the service's mode: `modeChanged` when given (a page that keeps a selection of its own compares
//     the mode with the last one it saw), else `sync`;
//   - the manual percentages: `manualChanged` when given, else nothing. A drag step of one fan card
//     stores a percentage; handing only the percentages to the cards keeps that step from redrawing
//     the page it came from.
// The connections end with the page. The service, the store and `language` must outlive it. Main
// thread only.

#include <functional>

class QWidget;
class ZQFanLanguageEvents;
class ZQFanPreferencesStore;
class ZQFanService;

struct ZQFanPageRefresh {
  std::function<void()> retranslate;
  std::function<void()> sync;
  std::function<void()> modeChanged = {};
  std::function<void()> manualChanged = {};
};

// `language` null: the shared language events.
void zqFanFollowSources(QWidget* page, ZQFanService& fans, ZQFanPreferencesStore& settings,
                        ZQFanLanguageEvents* language, ZQFanPageRefresh refresh);
