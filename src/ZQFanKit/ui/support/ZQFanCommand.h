#pragma once
// How a view starts a fan-service operation.
//
// A press starts one operation and returns at once: the operation (an eager QCoro task, already
// running when it is handed over) is neither stored nor cancelled by the view, and it frees itself
// when it ends. Its follow-up steps run on the main thread after it has ended, and only while `guard`
// still exists; a view destroyed meanwhile simply misses them, and the operation itself still runs to
// its end (its outcome reaches other views through the service's published state).
//
// Follow-ups are plain functions, never coroutine lambdas: a coroutine lambda keeps its captures in the
// lambda object, which is gone by the time the coroutine resumes. An operation that ends within the
// call (a service that returns at once while busy) runs its follow-up within the call too.
//
// Main thread only.

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>

void zqStartTask(QObject* guard, QCoro::Task<> operation, std::function<void()> then = {});
