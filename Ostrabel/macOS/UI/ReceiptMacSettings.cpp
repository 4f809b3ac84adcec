#include "Ostrabel/macOS/UI/ReceiptMacSettings.h"

#include "Ostrabel/Localization/Localization.h"
#include "Platform/Translator.h"
#include "Platform/UserDefaults.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

ReceiptMacSettings::ReceiptMacSettings(ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults,
                                       QWidget* parent)
    : ReceiptMacSettings(model, std::move(defaults), Translator::system(), parent)
{
}

ReceiptMacSettings::ReceiptMacSettings(ReceiptMacModel& model, std::shared_ptr<UserDefaults> defaults,
                                       std::shared_ptr<const Translator> translator, QWidget* parent)
    : QDialog(parent), m_model(model), m_defaults(std::move(defaults))
{
    (void)translator;
    setWindowTitle(Localization::string("Settings"));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setFixedSize(620, 610);
    layout->addWidget(m_tabs);
}

ReceiptMacSettings::~ReceiptMacSettings() = default;

void ReceiptMacSettings::showEvent(QShowEvent* event) { QDialog::showEvent(event); }
