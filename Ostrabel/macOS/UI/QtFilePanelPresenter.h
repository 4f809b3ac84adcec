#pragma once

#include "Shared/macOS/FilePanelPresenter.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <memory>

class QFileDialog;
class UserDefaults;

// Open and save panels as modal file dialogs over the given window, filtered by MIME types.
// Each kind of panel starts in the folder it was last left from (kept in the defaults), else in
// the user's Pictures folder (open) or Documents folder (save), else in the home folder; never in
// the working folder. Qt's own dialog opens wide enough for its Size, Type and Date columns.
class QtFilePanelPresenter final : public FilePanelPresenter {
public:
    enum class Kind { open, save };

    explicit QtFilePanelPresenter(QWidget* parentWindow = nullptr, std::shared_ptr<UserDefaults> defaults = nullptr);

    void setParentWindow(QWidget* parentWindow) { m_parentWindow = parentWindow; }

    QList<QUrl> runOpenPanel(const QStringList& contentTypes, bool allowsMultipleSelection) override;
    std::optional<QUrl> runSavePanel(const QString& suggestedName, const QString& contentType) override;

    // The name filters of an open panel: one entry for all the types together, then each type.
    static QStringList openNameFilters(const QStringList& contentTypes);

    // The folder the next panel of that kind starts in.
    QString startFolder(Kind kind) const;
    // The size a panel opens at (smaller on a small screen).
    static constexpr QSize preferredSize { 960, 600 };

private:
    void prepare(QFileDialog& dialog, Kind kind) const;
    void remember(Kind kind, const QUrl& chosen) const;

    QPointer<QWidget> m_parentWindow;
    std::shared_ptr<UserDefaults> m_defaults;
};
