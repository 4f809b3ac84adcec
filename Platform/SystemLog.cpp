#include "Platform/SystemLog.h"

#include <syslog.h>

void writeToSystemLog(const QString& text)
{
    static const bool opened = [] {
        openlog("ostrabel", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    // The text is passed as an argument, never as the format.
    syslog(LOG_ERR, "%s", text.toUtf8().constData());
}
