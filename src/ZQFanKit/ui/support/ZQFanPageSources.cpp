/*
 * Connects a page to the signals it redraws on, and holds the rules by which its chosen tab moves.
 * The choice hears of a new mode or an appearance before `sync` runs, so one redraw already shows
 * the moved tab. A tab press goes to the choice first and then, where needed, to the service,
 * whose mode in force is handed back to the choice once the operation has ended.
 */
#include "ZQFanPageSources.h"

#include <QWidget>

#include "ZQFanCommand.h"
#include "ZQFanLanguageEvents.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanSamplingConsumer.h"
#include "ZQFanService.h"
#include "ZQToolEnvironment.h"

void zqFanFollowSources(QWidget* page, ZQFanService& fans, ZQFanPreferencesStore& settings,
                        ZQFanLanguageEvents* language, ZQFanPageRefresh refresh) {
  const auto sync = refresh.sync;
  ZQFanTabChoice* const choice = refresh.choice;
  // A page without a consumer id has no show event reported to it, so its appearance is taken from
  // the visibility change instead.
  const bool appearsWhenVisible = refresh.consumer.empty();
  std::function<void(bool)> visibilityChanged;
  if (refresh.followsVisibility)
    visibilityChanged = [&fans, choice, appearsWhenVisible, sync](bool visible) {
      // The result of `appear` is not needed: `sync` follows in either case.
      if (visible && choice && appearsWhenVisible) choice->appear(fans.mode());
      sync();
    };
  // When `visibilityChanged` is empty here, zqFanFollowSamples falls back to its own catch-up for
  // samples missed while hidden.
  zqFanFollowSamples(page, fans, sync, std::move(visibilityChanged));
  if (!refresh.consumer.empty())
    new ZQFanSamplingConsumer(page, fans, refresh.consumer,
                              [page, &fans, choice, follows = refresh.followsVisibility, sync] {
                                // Everything else it follows the page already drew while it was visible.
                                if (!choice || !choice->appear(fans.mode())) return;
                                if (!follows || ZQToolEnvironment::visible(page)) sync();
                              });
  for (auto signal : {&ZQFanService::busyChanged, &ZQFanService::errorChanged, &ZQFanService::helperStatusChanged})
    QObject::connect(&fans, signal, page, sync);
  std::function<void()> modeChanged = refresh.modeChanged ? refresh.modeChanged : sync;
  // A `modeChanged` given by the page replaces this step too, so its choice then does not hear
  // published modes from here.
  if (!refresh.modeChanged && refresh.choice)
    modeChanged = [&fans, choice = refresh.choice, sync] {
      choice->published(fans.mode());
      sync();
    };
  QObject::connect(&fans, &ZQFanService::modeChanged, page, modeChanged);
  if (refresh.manualChanged)
    QObject::connect(&fans, &ZQFanService::manualPercentagesChanged, page, [&fans, manual = refresh.manualChanged] {
      // Both values are read when the signal arrives, so the handler gets the current readings and
      // percentages, not those from connection time.
      manual(fans.snapshot().fans, fans.manualPercentages());
    });
  QObject::connect(&settings, &ZQFanPreferencesStore::preferencesChanged, page, sync);
  QObject::connect(&settings, &ZQFanPreferencesStore::errorChanged, page, sync);
  QObject::connect(language ? language : ZQFanLanguageEvents::shared(), &ZQFanLanguageEvents::languageChanged, page,
                   [retranslate = refresh.retranslate, sync] {
                     // Texts, locale and direction come first, so that `sync` formats its values
                     // in the new language.
                     retranslate();
                     sync();
                   });
}

bool zqFanMayMove(const QWidget* page) {
  return ZQToolEnvironment::visible(page) && !ZQToolEnvironment::reduceMotion(page);
}

ZQFanPageSources zqFanReadSources(const ZQFanService& fans, const ZQFanPreferencesStore& settings, ZQFanMode choice,
                                  bool mayMove) {
  return {.snapshot = fans.snapshot(),
          .inForce = fans.mode(),
          .choice = choice,
          .busy = fans.busy(),
          .canControl = fans.canControl(),
          .helperStatus = fans.helperStatus(),
          .registrationLost = fans.helperRegistrationLost(),
          .storeError = settings.error(),
          .serviceError = fans.error(),
          .preferences = settings.preferences(),
          .manualPercentages = fans.manualPercentages(),
          .mayMove = mayMove};
}

bool ZQFanTabChoice::choose(ZQFanMode mode) {
  // Choosing the same mode again reports no change, which lets callers skip a redraw.
  if (mode == choice_) return false;
  choice_ = mode;
  return true;
}

ZQFanTabPress ZQFanTabChoice::press(ZQFanMode mode) {
  const bool custom = mode == ZQFanMode::custom;
  // Pressing maximum gives {false, true} when the tab waits for the service and {true, true} when
  // it moves at once; pressing custom gives {true, false} under both rules.
  const ZQFanTabPress press{.choosesAtOnce = custom || rule_ == ZQFanTabRule::movesAtOnce, .asksService = !custom};
  if (press.choosesAtOnce) choose(mode);
  return press;
}

bool ZQFanTabChoice::answered(ZQFanMode inForce) {
  // Under the rule that moves at once, the test stops before `choose`, so an answer cannot replace
  // the page's plan.
  return rule_ == ZQFanTabRule::waitsForService && choose(inForce);
}

bool ZQFanTabChoice::appear(ZQFanMode inForce) {
  // Recording the mode here as well means that a later publication of the same mode is not taken
  // for a change.
  last_ = inForce;
  return choose(inForce);
}

bool ZQFanTabChoice::published(ZQFanMode inForce) {
  // The service re-publishes its mode unchanged (a hosted report each time): only a real change
  // replaces a choice, a custom one not applied yet among the rest.
  if (inForce == last_) return false;
  // With system in force and custom chosen, system published again leaves custom standing; maximum
  // published next moves a waiting choice to maximum. The mode is recorded under both rules,
  // though only the waiting one follows it.
  last_ = inForce;
  return rule_ == ZQFanTabRule::waitsForService && choose(inForce);
}

void zqFanPressTab(QWidget* page, ZQFanService& fans, const ZQFanPreferencesStore& settings, ZQFanTabChoice& choice,
                   ZQFanMode mode, const std::function<void()>& sync) {
  const ZQFanMode before = choice.choice();
  const ZQFanTabPress press = choice.press(mode);
  // The redraw comes before the service is asked, because an operation that ends within the call
  // runs its follow-up, and perhaps another `sync`, right there.
  if (choice.choice() != before) sync();
  if (press.asksService) zqFanSelectMode(page, fans, settings, choice, mode, sync);
}

void zqFanSelectMode(QWidget* page, ZQFanService& fans, const ZQFanPreferencesStore& settings, ZQFanTabChoice& choice,
                     ZQFanMode mode, const std::function<void()>& sync) {
  // The curve is the one stored at the moment of the press. `choice` is captured by reference and
  // `page` is the guard, so the choice must live as long as the page.
  zqStartTask(page, fans.select(mode, settings.preferences().curve), [&fans, &choice, sync] {
    // The mode in force is handed over, not the requested one, so a request that did not take
    // effect leaves the tab showing what really runs.
    if (choice.answered(fans.mode())) sync();
  });
}
