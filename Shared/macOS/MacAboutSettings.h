#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

// The About tab of the settings window: icon, name, description, version, a feedback mail link and
// the maker's pages. Built from values only; it reads nothing of the application model. The mail
// address, the pages and the owner's name are build settings (see CMakeLists.txt).
class MacAboutSettings final : public QWidget {
    Q_OBJECT

public:
    // `descriptionKey` is looked up in the string table `table`.
    MacAboutSettings(QString name, QString descriptionKey, QString table, QUrl privacyURL, QWidget* parent = nullptr);

    // The application's information: "CFBundleShortVersionString" (the project version) and
    // "CFBundleVersion" (the build number), from the build settings.
    static QVariantMap mainBundleInfo();
    // "1.4 (27)"; a value that is missing or not text reads "—".
    static QString version(const QVariantMap& info = mainBundleInfo());
    // mailto: the support address, with the subject "<name> for macOS Feedback" percent-encoded.
    static QUrl feedbackURL(const QString& name);

    static QUrl supportURL();
    static QUrl privacyPolicyURL();
    static QUrl termsURL();
    static QUrl downloadURL();
    // "© <year> <owner>", the year of the current calendar.
    static QString ownershipNotice();

private:
    QString m_name;
    QString m_descriptionKey;
    QString m_table;
    QUrl m_privacyURL;
};
