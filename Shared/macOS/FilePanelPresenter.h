#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// How the application asks the user for files to read and for a place to write one. Content
// types are MIME type names ("image/png", "application/pdf", "text/csv"). The views implement it
// with file dialogs, the tests with scripted answers.
class FilePanelPresenter {
public:
    virtual ~FilePanelPresenter() = default;

    // Modal open panel over files of the given types (never directories); several may be chosen
    // when `allowsMultipleSelection`. The chosen file URLs in the panel's order, empty when
    // cancelled.
    virtual QList<QUrl> runOpenPanel(const QStringList& contentTypes, bool allowsMultipleSelection) = 0;

    // Modal save panel for one content type, its name field starting with `suggestedName`. The
    // chosen file URL, or nothing when cancelled. Writing is the caller's.
    virtual std::optional<QUrl> runSavePanel(const QString& suggestedName, const QString& contentType) = 0;
};
