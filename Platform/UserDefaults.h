#pragma once

#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>

// A persistent key-value store of preferences. Readings follow the conventions of a platform's
// user defaults: an absent key reads as false or no text.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<QVariant> value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;

    bool contains(const QString& key) const { return value(key).has_value(); }
    // true for a stored true, a non-zero number, or a text such as "YES", "true" or "1".
    bool boolValue(const QString& key) const;
    // The stored text (numbers read as their text); nothing for an absent or other value.
    std::optional<QString> stringValue(const QString& key) const;

    // The application's preferences: QSettings in the XDG config directory.
    static std::shared_ptr<UserDefaults> standard();
};

// QSettings-backed defaults. The default constructor uses the application's own file.
class SettingsUserDefaults final : public UserDefaults {
public:
    SettingsUserDefaults();
    explicit SettingsUserDefaults(const QString& filePath);
    ~SettingsUserDefaults() override;

    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// In-memory defaults for tests.
class MemoryUserDefaults final : public UserDefaults {
public:
    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    std::map<QString, QVariant> m_values;
};
