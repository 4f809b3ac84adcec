#include "Platform/UserDefaults.h"

#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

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
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        // A text reads as true when it begins with Y, y, T, t or a non-zero digit.
        const QString s = v->toString().trimmed();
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

struct SettingsUserDefaults::Impl {
    mutable QMutex mutex;
    std::unique_ptr<QSettings> settings;
};

SettingsUserDefaults::SettingsUserDefaults() : m_impl(std::make_unique<Impl>())
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    m_impl->settings = std::make_unique<QSettings>(dir + QStringLiteral("/" OSTRABEL_BUNDLE_ID "/Ostrabel.conf"),
                                                   QSettings::IniFormat);
}

SettingsUserDefaults::SettingsUserDefaults(const QString& filePath) : m_impl(std::make_unique<Impl>())
{
    m_impl->settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

SettingsUserDefaults::~SettingsUserDefaults() = default;

std::optional<QVariant> SettingsUserDefaults::value(const QString& key) const
{
    QMutexLocker lock(&m_impl->mutex);
    if (!m_impl->settings->contains(key))
        return std::nullopt;
    return m_impl->settings->value(key);
}

void SettingsUserDefaults::setValue(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_impl->mutex);
    m_impl->settings->setValue(key, value);
    m_impl->settings->sync();
}

void SettingsUserDefaults::remove(const QString& key)
{
    QMutexLocker lock(&m_impl->mutex);
    m_impl->settings->remove(key);
    m_impl->settings->sync();
}

std::optional<QVariant> MemoryUserDefaults::value(const QString& key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

void MemoryUserDefaults::setValue(const QString& key, const QVariant& value) { m_values[key] = value; }

void MemoryUserDefaults::remove(const QString& key) { m_values.erase(key); }
