#include "Ostrabel/macOS/UI/QtFilePanelPresenter.h"

#include "Ostrabel/Localization/Localization.h"

#include <QFileDialog>
#include <QMimeDatabase>
#include <QStandardPaths>

QtFilePanelPresenter::QtFilePanelPresenter(QWidget* parentWindow)
    : m_parentWindow(parentWindow)
{
}

QStringList QtFilePanelPresenter::openNameFilters(const QStringList& contentTypes)
{
    const QMimeDatabase database;
    QStringList patterns;
    QStringList filters;
    for (const QString& name : contentTypes) {
        const QMimeType type = database.mimeTypeForName(name);
        if (!type.isValid() || type.globPatterns().isEmpty())
            continue;
        for (const QString& pattern : type.globPatterns())
            if (!patterns.contains(pattern))
                patterns << pattern;
        filters << type.filterString();
    }
    if (patterns.isEmpty())
        return {};
    filters.prepend(Localization::string("Images and PDF Documents") + QStringLiteral(" (")
                    + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    return filters;
}

QList<QUrl> QtFilePanelPresenter::runOpenPanel(const QStringList& contentTypes, bool allowsMultipleSelection)
{
    QFileDialog dialog(m_parentWindow);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setNameFilters(openNameFilters(contentTypes));
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedUrls();
}

std::optional<QUrl> QtFilePanelPresenter::runSavePanel(const QString& suggestedName, const QString& contentType)
{
    QFileDialog dialog(m_parentWindow);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setMimeTypeFilters({contentType});
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty())
        dialog.setDirectory(documents);
    dialog.selectFile(suggestedName);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return std::nullopt;
    return dialog.selectedUrls().first();
}
