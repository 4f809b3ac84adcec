#pragma once

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class ReceiptListModel;
class ReceiptMacModel;
class UserDefaults;

// The library window's content column: its title, the search field, the count line with the
// sort picker, the receipt list and, while the model is busy, "Processing receipts…". The list
// shows the model's `visible` and hands every selection the user makes to `updateSelection`; the
// model's selection is shown back, so a refused change leaves the old rows selected.
class ReceiptListColumn final : public QWidget {
    Q_OBJECT
public:
    ReceiptListColumn(ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults, QWidget* parent = nullptr);
    ~ReceiptListColumn() override;

    QLabel* titleLabel() const { return m_title; }
    QLineEdit* searchField() const { return m_search; }
    QLabel* countLabel() const { return m_count; }
    QComboBox* sortPicker() const { return m_sort; }
    QListView* listView() const { return m_list; }
    QWidget* progressRow() const { return m_progress; }

    // The content title: the active report's name, else the folder's, else "Receipts".
    QString contentTitle() const;

private:
    void updateTitle();
    void updateCount();
    void showModelSelection();
    void selectionMadeInList();

    ReceiptMacModel& m_model;
    ReceiptListModel* m_listModel = nullptr;
    QLabel* m_title = nullptr;
    QLineEdit* m_search = nullptr;
    QLabel* m_count = nullptr;
    QComboBox* m_sort = nullptr;
    QListView* m_list = nullptr;
    QWidget* m_progress = nullptr;
    bool m_showingModelSelection = false;
};
