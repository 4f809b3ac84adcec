#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How the application model asks the user a modal question. The model is given one; the views
// implement it with message boxes, the tests with scripted answers.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;

    // Shows `messageText` (with `informativeText` below it when not empty) and the buttons in the
    // given order, the first as the default one, and waits for the answer: the index of the button
    // pressed, or nothing when the alert was closed any other way. With no buttons the alert has
    // the platform's single default button, whose press answers 0.
    virtual std::optional<int> runModal(
        const QString& messageText, const QString& informativeText, const QStringList& buttons)
        = 0;
};
