#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <utility>

// Every tool answers "--help" (or "-h") with its usage on standard output, before it starts any
// work; the caller then exits with 0.
inline bool printedUsage(int argc, char** argv, const char* usage)
{
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--help") == 0 || std::strcmp(argv[index], "-h") == 0) {
            std::printf("usage: %s\n", usage);
            return true;
        }
    }
    return false;
}

// The tools' command lines: options written "--name value" anywhere after the program's name, and
// flags written "--name".
class ToolArguments {
public:
    explicit ToolArguments(QStringList arguments)
        : m_arguments(std::move(arguments))
    {
    }

    bool has(const QString& name) const { return m_arguments.indexOf(name, 1) >= 1; }
    // The word after `name`, or `fallback` when `name` is absent or last.
    QString value(const QString& name, const QString& fallback = QString()) const
    {
        const qsizetype at = m_arguments.indexOf(name, 1);
        return at >= 1 && at + 1 < m_arguments.size() ? m_arguments[at + 1] : fallback;
    }
    int intValue(const QString& name, int fallback) const
    {
        bool ok = false;
        const int number = value(name).toInt(&ok);
        return ok ? number : fallback;
    }
    // The word right after the program's name (a tool's mode), or an empty text.
    QString first() const { return m_arguments.size() > 1 ? m_arguments[1] : QString(); }

private:
    QStringList m_arguments;
};
