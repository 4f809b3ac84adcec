#pragma once

#include <qcoro/qcorotask.h>

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>

class AlertPresenter;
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
    ReceiptMacSettings(ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults, QWidget* parent = nullptr);
    // What the window takes from its surroundings; an empty member gets the application's own.
    struct Services {
        // Decides whether the translation toggle is offered (an on-device translator is
        // installed) or only a notice.
        std::shared_ptr<const Translator> translator;
        // Asks the delete-all confirmation; message boxes over this window by default.
        std::shared_ptr<AlertPresenter> alerts;
    };
    ReceiptMacSettings(
        ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults, Services services, QWidget* parent = nullptr);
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
    void showPreferences();
    void showModelState();
    void confirmDeleteAll();
    QCoro::Task<> deleteAll();
    void setDeleting(bool deleting);
    void setMessage(std::optional<QString> message);

    ReceiptMacModel& m_model;
    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<AlertPresenter> m_alerts;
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
    std::optional<QString> m_message;
};
