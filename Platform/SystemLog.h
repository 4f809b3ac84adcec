#pragma once

#include <QString>

// Writes one plain-text line to the system log (the syslog socket /dev/log), as the application's
// diagnostics. Where no system log is reachable (no socket there, as on a machine without a
// syslog daemon), the line goes to standard error instead, which a desktop session's journal
// keeps.
void writeToSystemLog(const QString& text);

// The same with the log socket and the fallback descriptor given: for tests.
void writeToSystemLogAt(const QString& text, const char* socketPath, int fallbackDescriptor);
