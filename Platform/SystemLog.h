#pragma once

#include <QString>

// Writes one plain-text line to the system log (syslog), as the application's diagnostics.
void writeToSystemLog(const QString& text);
