#pragma once

#include "Ostrabel/macOS/AlertPresenter.h"

#include <QPointer>
#include <QWidget>

// The model's questions as application-modal message boxes over the given window.
class QtAlertPresenter final : public AlertPresenter {
public:
    explicit QtAlertPresenter(QWidget* parentWindow = nullptr);

    void setParentWindow(QWidget* parentWindow) { m_parentWindow = parentWindow; }

    std::optional<int> runModal(
        const QString& messageText, const QString& informativeText, const QStringList& buttons) override;

private:
    QPointer<QWidget> m_parentWindow;
};
