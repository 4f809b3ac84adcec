/*
 * Reads preferences as booleans or text on top of a virtual value lookup, and stores them in a
 * settings file or in memory. Instances opened on the same absolute path share one SharedFile,
 * found through a process-wide registry, and with it one lock and one QSettings. A write takes
 * that lock, stores and syncs the value, and then announces the key to every registered instance
 * while still holding the lock.
 */
#include "Platform/UserDefaults.h"

#include "Platform/SystemLog.h"

#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QSettings>
#include <QStandardPaths>

#include <map>

bool UserDefaults::boolValue(const QString& key) const
{
    const auto v = value(key);
    if (!v || !v->isValid())
        return false;
    switch (v->typeId()) {
    case QMetaType::Bool:
        return v->toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return v->toDouble() != 0.0;
    // An INI file holds plain text, so a stored true comes back as the string "true" once it is
    // read from disk.
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        // A text reads as true when it begins with Y, y, T, t or a non-zero digit.
        const QString s = v->toString().trimmed();
        // Skips one sign, then leading zeros, and judges the next character: "-012" stops at 1 and
        // is true, "000" runs out and is false, "no" stops at n and is false.
        int i = 0;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
            ++i;
        while (i < s.size() && s[i] == u'0')
            ++i;
        if (i >= s.size())
            return false;
        const QChar c = s[i];
        return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
    }
    default:
        return false;
    }
}

// A value of another type, such as a bool or a list, gives nothing instead of a converted text.
std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const auto v = value(key);
    if (!v || !v->isValid())
        return std::nullopt;
    switch (v->typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return v->toString();
    default:
        return std::nullopt;
    }
}

std::shared_ptr<UserDefaults> UserDefaults::standard()
{
    static std::shared_ptr<UserDefaults> instance = std::make_shared<SettingsUserDefaults>();
    return instance;
}

// One settings file as all instances in the process see it: one QSettings, and the instances to
// tell of a write. The lock is recursive so that a receiver of `changed` may read and write.
struct SettingsUserDefaults::SharedFile {
    QRecursiveMutex mutex;
    // None when the path holds something other than a regular file: a FIFO would hang the first
    // read, a device would never end. The preferences then live in `memory` for this process.
    std::unique_ptr<QSettings> settings;
    // Used only while settings is null.
    std::map<QString, QVariant> memory;
    QList<SettingsUserDefaults*> instances;

    void announce(const QString& key)
    {
        // Call with the mutex held. A receiver may create or destroy instances, so the loop walks
        // a copy, and the contains test skips any pointer whose object has gone in the meantime.
        const QList<SettingsUserDefaults*> listeners = instances;
        for (SettingsUserDefaults* instance : listeners) {
            if (instances.contains(instance))
                Q_EMIT instance->changed(key);
        }
    }

    // The registry holds weak pointers, so a SharedFile goes away with its last instance and a
    // later request opens the path afresh. The lock covers both lookup and insertion; otherwise
    // two threads could each create one for the same path.
    static std::shared_ptr<SharedFile> forPath(const QString& filePath)
    {
        static QMutex registryMutex;
        static std::map<QString, std::weak_ptr<SharedFile>> registry;
        const QString path = QFileInfo(filePath).absoluteFilePath();
        QMutexLocker lock(&registryMutex);
        // For a new path, registry[path] inserts an empty weak pointer, whose lock() gives null.
        if (std::shared_ptr<SharedFile> open = registry[path].lock())
            return open;
        auto file = std::make_shared<SharedFile>();
        const QFileInfo info(path);
        // A path that does not exist yet is accepted, since QSettings creates the file when it
        // writes.
        if (info.exists() && !info.isFile()) {
            writeToSystemLog(QStringLiteral("Preferences: %1 is not a regular file; the defaults are used and "
                                            "changes are kept until Ostrabel quits.")
                                 .arg(path));
        } else {
            file->settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        }
        registry[path] = file;
        return file;
    }
};

namespace {

QString applicationSettingsPath()
{
    // The generic location does not depend on the application name set in Qt, so the path is built
    // here in full.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return dir + QStringLiteral("/" OSTRABEL_BUNDLE_ID "/Ostrabel.conf");
}

} // namespace

SettingsUserDefaults::SettingsUserDefaults()
    : SettingsUserDefaults(applicationSettingsPath())
{
}

SettingsUserDefaults::SettingsUserDefaults(const QString& filePath)
    : m_file(SharedFile::forPath(filePath))
{
    QMutexLocker lock(&m_file->mutex);
    m_file->instances.append(this);
}

SettingsUserDefaults::~SettingsUserDefaults()
{
    // Waits for an announcement running on another thread before this pointer leaves the list. The
    // lock is released at the end of the body, before m_file lets go of the mutex.
    QMutexLocker lock(&m_file->mutex);
    m_file->instances.removeOne(this);
}

std::optional<QVariant> SettingsUserDefaults::value(const QString& key) const
{
    QMutexLocker lock(&m_file->mutex);
    if (!m_file->settings) {
        const auto it = m_file->memory.find(key);
        return it == m_file->memory.end() ? std::nullopt : std::optional<QVariant>(it->second);
    }
    // QSettings answers an absent key with an invalid QVariant, so absence is tested first and
    // reported as no value.
    if (!m_file->settings->contains(key))
        return std::nullopt;
    return m_file->settings->value(key);
}

void SettingsUserDefaults::setValue(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_file->mutex);
    if (m_file->settings) {
        m_file->settings->setValue(key, value);
        // Writes to disk now instead of at Qt's next automatic sync, and before receivers hear of
        // the change.
        m_file->settings->sync();
    } else {
        m_file->memory[key] = value;
    }
    // Runs for each write, even of an equal value. Other threads using this file wait until
    // directly connected receivers return.
    m_file->announce(key);
}

void SettingsUserDefaults::remove(const QString& key)
{
    QMutexLocker lock(&m_file->mutex);
    if (m_file->settings) {
        m_file->settings->remove(key);
        m_file->settings->sync();
    } else {
        m_file->memory.erase(key);
    }
    // Announced even when the key was not stored.
    m_file->announce(key);
}

std::optional<QVariant> MemoryUserDefaults::value(const QString& key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

void MemoryUserDefaults::setValue(const QString& key, const QVariant& value)
{
    m_values[key] = value;
    // Emitted after the store, so a receiver that reads the key gets the new value. No lock is
    // taken in this class.
    Q_EMIT changed(key);
}

void MemoryUserDefaults::remove(const QString& key)
{
    m_values.erase(key);
    Q_EMIT changed(key);
}
