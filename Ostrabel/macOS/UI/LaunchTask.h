#pragma once

#include <qcoro/qcorotask.h>

// Follow-up work of a view that must not block its caller (a button's model operation, a reload
// for a notification): a new main-thread task that nothing waits for and nothing cancels. The
// task runs on by itself once its handle is dropped here.
inline void launch(QCoro::Task<> task)
{
    Q_UNUSED(task);
}
