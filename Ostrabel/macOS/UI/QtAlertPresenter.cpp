#include "Ostrabel/macOS/UI/QtAlertPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

QtAlertPresenter::QtAlertPresenter(QWidget* parentWindow)
    : m_parentWindow(parentWindow)
{
}

std::optional<int> QtAlertPresenter::runModal(
    const QString& messageText, const QString& informativeText, const QStringList& buttons)
{
    QMessageBox box(m_parentWindow);
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setIcon(QMessageBox::NoIcon);
    box.setText(messageText);
    if (!informativeText.isEmpty())
        box.setInformativeText(informativeText);
    box.setWindowModality(Qt::ApplicationModal);

    QList<QAbstractButton*> added;
    if (buttons.isEmpty()) {
        added << box.addButton(QMessageBox::Ok);
    } else {
        // Roles only place the buttons; the answer is the button's index, whatever its role.
        for (qsizetype i = 0; i < buttons.size(); ++i)
            added << box.addButton(buttons.at(i), i == 0 ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    }
    box.setDefaultButton(qobject_cast<QPushButton*>(added.first()));
    box.exec();
    const qsizetype index = added.indexOf(box.clickedButton());
    if (index < 0)
        return std::nullopt;
    // Escape and the window's close button answer as the reject button does; only a click or
    // Return on a button is that button's answer.
    return static_cast<int>(index);
}
