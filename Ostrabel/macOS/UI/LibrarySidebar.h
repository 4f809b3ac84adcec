#pragma once

#include <QUuid>
#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;
class ReceiptMacModel;

// The library window's sidebar: "All Receipts" and the folders, the tags, the expense reports,
// then "Manage Folders & Tags…" and the cloud status line at its foot. The rows are buttons: a
// click sets the model's filter and nothing else; the list keeps no selection of its own, the
// accent colour of the row of the active filter is its only mark.
class LibrarySidebar final : public QWidget {
    Q_OBJECT
public:
    enum class RowKind { header, allReceipts, folder, tag, report, manage };

    explicit LibrarySidebar(ReceiptMacModel& model, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QLabel* statusLabel() const { return m_status; }
    // The row of a kind and id (no id for "All Receipts" and "Manage…"), or null.
    QListWidgetItem* row(RowKind kind, const QUuid& id = QUuid()) const;
    // Does what a click on the row does.
    void activate(QListWidgetItem* item);

Q_SIGNALS:
    void manageFoldersAndTagsRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void updateHighlight();
    QListWidgetItem* addHeader(const QString& title);
    QListWidgetItem* addRow(RowKind kind, const QUuid& id, const QString& text, const QString& symbol);

    ReceiptMacModel& m_model;
    QListWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    // The folders', tags' and reports' ids, names and symbols the rows show: a reload that brings
    // the same ones leaves the rows alone.
    QStringList m_shownRows;
};
