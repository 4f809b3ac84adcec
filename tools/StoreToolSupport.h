#pragma once

#include "Ostrabel/Storage/ReceiptStore.h"
#include "Platform/UserDefaults.h"

#include <QString>

#include <cstdio>
#include <memory>

// A store on `path` with in-memory preferences whose log lines go to standard error.
inline ReceiptStoreEnvironment toolStoreEnvironment(const QString& path)
{
    ReceiptStoreEnvironment env;
    env.storeFilePath = path;
    env.defaults = std::make_shared<MemoryUserDefaults>();
    env.log = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
    // A tool's library stays on this machine, whatever account the user's service file names.
    env.entitlement = [](const QString&) { return std::optional<QVariant>(); };
    return env;
}
