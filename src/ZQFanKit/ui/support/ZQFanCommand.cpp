#include "ZQFanCommand.h"

#include <QPointer>

#include <utility>

void zqStartTask(QObject* guard, QCoro::Task<> operation, std::function<void()> then) {
  // Without a follow-up the task is simply let go: a discarded QCoro task keeps running and frees its
  // frame when it ends.
  if (!then) return;
  QCoro::connect(std::move(operation), guard, [after = std::move(then)] { after(); });
}
