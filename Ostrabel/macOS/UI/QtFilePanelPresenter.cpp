/*
 * Runs Qt's file dialogs for opening and saving and keeps, for each kind of panel, the folder of
 * the last accepted choice. Both run methods set the mode and filters, let prepare() set the
 * folder, size and modality, and then block in exec(). After an accepted choice remember() stores
 * the folder under the key from folderKey(), where startFolder() finds it for the next panel. A
 * cancelled panel returns an empty result and leaves the stored folder as it was.
 */
#include "Ostrabel/macOS/UI/QtFilePanelPresenter.h"

#include "Ostrabel/Localization/Localization.h"
#include "Ostrabel/Models/PreferenceKeys.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeView>

#include <algorithm>

namespace {

QString folderKey(QtFilePanelPresenter::Kind kind)
{
    return QString::fromLatin1(
        kind == QtFilePanelPresenter::Kind::open ? PreferenceKeys::openPanelFolder : PreferenceKeys::savePanelFolder);
}

// A folder remembered earlier may since have been deleted or unmounted; false then makes
// startFolder() move on to its next choice.
bool isFolder(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// Qt's dialog gives its Size, Type and Date columns fixed widths that cut "95.3 KiB", longer type
// names and dates: widen them to what the folder's rows need as its rows come in. A native
// dialog has no such view.
void fitDetailColumns(QFileDialog& dialog)
{
    // Both objects are looked up inside Qt's own dialog, the view by its internal object name. If
    // either is not found, the columns keep their widths and the dialog works as usual.
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* files = dialog.findChild<QFileSystemModel*>();
    if (!view || !files)
        return;
    const auto fit = [view] {
        QHeaderView* header = view->header();
        // Column 0 holds the file name and is left alone.
        for (int column = 1; column < header->count(); ++column) {
            // QTreeView declares sizeHintForColumn protected while its base class has it public,
            // hence the cast; the call is virtual and still reaches the tree view's version.
            const int wanted = std::max(
                static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column), header->sectionSizeHint(column));
            // Columns grow but do not shrink: one at 70 that needs 90 becomes 90, and stays there
            // when the next folder needs 60.
            if (header->sectionSize(column) < wanted)
                header->resizeSection(column, wanted);
        }
    };
    // The view is the context object, so both connections end with it and the captured pointer is
    // not used afterwards.
    QObject::connect(files, &QFileSystemModel::directoryLoaded, view, fit);
    QObject::connect(files, &QFileSystemModel::rowsInserted, view, fit);
}

} // namespace

QtFilePanelPresenter::QtFilePanelPresenter(QWidget* parentWindow, std::shared_ptr<UserDefaults> defaults)
    : m_parentWindow(parentWindow)
    , m_defaults(std::move(defaults))
{
}

QString QtFilePanelPresenter::startFolder(Kind kind) const
{
    if (m_defaults) {
        const std::optional<QString> remembered = m_defaults->stringValue(folderKey(kind));
        if (remembered && isFolder(*remembered))
            return *remembered;
    }
    const QString standard = QStandardPaths::writableLocation(
        kind == Kind::open ? QStandardPaths::PicturesLocation : QStandardPaths::DocumentsLocation);
    // The standard location can be empty or name a folder that does not exist, so it is checked
    // like the remembered one.
    return isFolder(standard) ? standard : QDir::homePath();
}

void QtFilePanelPresenter::prepare(QFileDialog& dialog, Kind kind) const
{
    dialog.setDirectory(startFolder(kind));
    QSize size = preferredSize;
    // At most nine tenths of the screen's available area: 1000 × 600 gives a limit of 900 × 540
    // and the panel takes that, while on 1920 × 1080 it keeps 960 × 600.
    if (const QScreen* screen = m_parentWindow ? m_parentWindow->screen() : dialog.screen())
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    dialog.resize(size);
    fitDetailColumns(dialog);
    dialog.setWindowModality(Qt::ApplicationModal);
}

void QtFilePanelPresenter::remember(Kind kind, const QUrl& chosen) const
{
    // The file's folder is stored, not the file: /tmp/scans/a.pdf leaves /tmp/scans.
    if (m_defaults && chosen.isLocalFile())
        m_defaults->setValue(folderKey(kind), QFileInfo(chosen.toLocalFile()).absolutePath());
}

QStringList QtFilePanelPresenter::openNameFilters(const QStringList& contentTypes)
{
    const QMimeDatabase database;
    QStringList patterns;
    QStringList filters;
    for (const QString& name : contentTypes) {
        const QMimeType type = database.mimeTypeForName(name);
        // Without a glob pattern a type could match no file name, so it gets no entry.
        if (!type.isValid() || type.globPatterns().isEmpty())
            continue;
        // Types can share a pattern; the combined entry lists it once.
        for (const QString& pattern : type.globPatterns())
            if (!patterns.contains(pattern))
                patterns << pattern;
        filters << type.filterString();
    }
    if (patterns.isEmpty())
        return {};
    // Put in front so that it is the first entry of the filter list, for example "Images and PDF
    // Documents (*.png *.pdf)".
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
    prepare(dialog, Kind::open);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QList<QUrl> chosen = dialog.selectedUrls();
    if (!chosen.isEmpty())
        remember(Kind::open, chosen.first());
    return chosen;
}

std::optional<QUrl> QtFilePanelPresenter::runSavePanel(const QString& suggestedName, const QString& contentType)
{
    QFileDialog dialog(m_parentWindow);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setMimeTypeFilters({ contentType });
    prepare(dialog, Kind::save);
    // Set after prepare() has chosen the folder, so the suggested name applies there.
    dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return std::nullopt;
    const QUrl chosen = dialog.selectedUrls().first();
    remember(Kind::save, chosen);
    return chosen;
}
