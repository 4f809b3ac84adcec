#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class ReceiptMacModel;
class Translator;
class UserDefaults;

// The settings window: General (history, export, region, translation), iCloud, Data (export and
// delete the whole library) and About. Every control writes its preference at once, so the model
// and the library window follow without a restart; the controls also follow writes made
// elsewhere. Everything it does to the library goes through the model.
class ReceiptMacSettings final : public QDialog {
    Q_OBJECT

public:
    ReceiptMacSettings(ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults,
                       QWidget* parent = nullptr);
    // `translator` decides whether the translation toggle is offered (an on-device translator is
    // installed) or only a notice.
    ReceiptMacSettings(ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults,
                       std::shared_ptr<const Translator> translator, QWidget* parent = nullptr);
    ~ReceiptMacSettings() override;

    QTabWidget* tabs() const { return m_tabs; }
    // The text under "Delete Data", nothing when none is shown.
    std::optional<QString> message() const { return m_message; }
    bool isDeleting() const { return m_deleting; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeGeneralTab(bool translatorInstalled);
    QWidget* makeCloudTab();
    QWidget* makeDataTab();
    void bindPreferences();
    void showPreferences();
    void updateModelState();
    void confirmDeleteAll();
    void deleteAll();
    void setMessage(std::optional<QString> message);

    ReceiptMacModel& m_model;
    std::shared_ptr<UserDefaults> m_defaults;
    QTabWidget* m_tabs = nullptr;
    QCheckBox* m_autoSave = nullptr;
    QComboBox* m_exportFormat = nullptr;
    QCheckBox* m_translate = nullptr;
    QComboBox* m_translationDisplay = nullptr;
    QLabel* m_syncStatus = nullptr;
    QPushButton* m_checkCloud = nullptr;
    QLabel* m_savedReceipts = nullptr;
    QPushButton* m_exportAll = nullptr;
    QPushButton* m_deleteAll = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_messageLabel = nullptr;
    bool m_deleting = false;
    bool m_started = false;
    std::optional<QString> m_message;
};
