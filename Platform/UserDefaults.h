#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>

// A persistent key-value store of preferences. Readings follow the conventions of a platform's
// user defaults: an absent key reads as false or no text.
//
// `changed` announces every write and removal, so that a control and a list that read the same
// key stay in step. For settings files it comes from every instance over the same file in this
// process, whichever of them wrote; it is emitted on the writer's thread, before the write returns.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    ~UserDefaults() override = default;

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

Q_SIGNALS:
    void changed(const QString& key);
};

// QSettings-backed defaults. The default constructor uses the application's own file.
class SettingsUserDefaults final : public UserDefaults {
    Q_OBJECT
public:
    SettingsUserDefaults();
    explicit SettingsUserDefaults(const QString& filePath);
    ~SettingsUserDefaults() override;

    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    struct SharedFile;
    std::shared_ptr<SharedFile> m_file;
};

// In-memory defaults for tests.
class MemoryUserDefaults final : public UserDefaults {
    Q_OBJECT
public:
    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    std::map<QString, QVariant> m_values;
};
