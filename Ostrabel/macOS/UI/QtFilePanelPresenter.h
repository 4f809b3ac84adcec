#pragma once

#include "Ostrabel/macOS/FilePanelPresenter.h"

#include <QPointer>
#include <QWidget>

// Open and save panels as modal file dialogs over the given window, filtered by MIME types.
class QtFilePanelPresenter final : public FilePanelPresenter {
public:
    explicit QtFilePanelPresenter(QWidget* parentWindow = nullptr);

    void setParentWindow(QWidget* parentWindow) { m_parentWindow = parentWindow; }

    QList<QUrl> runOpenPanel(const QStringList& contentTypes, bool allowsMultipleSelection) override;
    std::optional<QUrl> runSavePanel(const QString& suggestedName, const QString& contentType) override;

    // The name filters of an open panel: one entry for all the types together, then each type.
    static QStringList openNameFilters(const QStringList& contentTypes);

private:
    QPointer<QWidget> m_parentWindow;
};
