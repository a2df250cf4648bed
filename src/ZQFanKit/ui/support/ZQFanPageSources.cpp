#include "ZQFanPageSources.h"

#include <QWidget>

#include "ZQFanLanguageEvents.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanSamplingConsumer.h"
#include "ZQFanService.h"

void zqFanFollowSources(QWidget* page, ZQFanService& fans, ZQFanPreferencesStore& settings,
                        ZQFanLanguageEvents* language, ZQFanPageRefresh refresh) {
  const auto sync = refresh.sync;
  zqFanFollowSamples(page, fans, sync);
  for (auto signal : {&ZQFanService::busyChanged, &ZQFanService::errorChanged, &ZQFanService::helperStatusChanged})
    QObject::connect(&fans, signal, page, sync);
  QObject::connect(&fans, &ZQFanService::modeChanged, page, refresh.modeChanged ? refresh.modeChanged : sync);
  if (refresh.manualChanged) QObject::connect(&fans, &ZQFanService::manualPercentagesChanged, page, refresh.manualChanged);
  QObject::connect(&settings, &ZQFanPreferencesStore::preferencesChanged, page, sync);
  QObject::connect(&settings, &ZQFanPreferencesStore::errorChanged, page, sync);
  QObject::connect(language ? language : ZQFanLanguageEvents::shared(), &ZQFanLanguageEvents::languageChanged, page,
                   [retranslate = refresh.retranslate, sync] {
                     retranslate();
                     sync();
                   });
}
