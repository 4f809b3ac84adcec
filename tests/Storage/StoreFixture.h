/*
 * Gives each test its own receipt store in a temporary folder: store() opens it on first use and
 * keeps it until m_store is reset, and run() blocks until a store task has finished and hands back
 * its result.
 */
#pragma once

#include "Ostrabel/Storage/ReceiptStore.h"
#include "Platform/BlockingWait.h"
#include "Platform/UserDefaults.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// A store on a fresh file in a temporary folder, with in-memory defaults and a captured log.
class StoreFixture : public ::testing::Test {
protected:
    QString storePath() const { return m_dir.path() + QStringLiteral("/Ostrabel.sqlite"); }

    std::unique_ptr<ReceiptStore> openStore(const QString& path = QString())
    {
        ReceiptStoreEnvironment environment;
        environment.storeFilePath = path.isEmpty() ? storePath() : path;
        environment.defaults = m_defaults;
        environment.log = [this](const QString& line) { m_log << line; };
        environment.clock = m_clock;
        return std::make_unique<ReceiptStore>(QStringLiteral("iCloud.test"), environment);
    }

    ReceiptStore& store()
    {
        if (!m_store)
            m_store = openStore();
        return *m_store;
    }

    template <class T> static T run(QCoro::Task<T>&& task) { return blockingWait(std::move(task)); }

    // Members are destroyed in reverse order, so m_store goes first, while the log its callback
    // writes to and the folder with its files still exist. Keep m_store last.
    QTemporaryDir m_dir;
    std::shared_ptr<MemoryUserDefaults> m_defaults = std::make_shared<MemoryUserDefaults>();
    QStringList m_log;
    std::function<QDateTime()> m_clock; // empty: the system clock
    std::unique_ptr<ReceiptStore> m_store;
};

inline Decimal dec(const char* text)
{
    return *Decimal::fromString(text);
}
