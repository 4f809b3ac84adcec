#include "Ostrabel/macOS/UI/QtAlertPresenter.h"
#include "Ostrabel/macOS/UI/QtFilePanelPresenter.h"
#include "Shared/macOS/MacImageIO.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Acts on the modal dialog once it is shown.
void whenModal(std::function<void(QWidget*)> act)
{
    QTimer::singleShot(0, [act = std::move(act)] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) {
            whenModal(act);
            return;
        }
        act(dialog);
    });
}

QAbstractButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        if (button->text().remove(QLatin1Char('&')) == text)
            return button;
    return nullptr;
}

TEST(QtAlertPresenter, AnswersTheIndexOfThePressedButton)
{
    QtAlertPresenter alerts;
    const struct {
        const char* name;
        QStringList buttons;
        std::function<void(QWidget*)> act;
        std::optional<int> answer;
    } cases[] = {
        {"second button", {QStringLiteral("Cancel"), QStringLiteral("Discard")},
         [](QWidget* dialog) {
             const QString directory = QStringLiteral(OSTRABEL_SCREENSHOT_DIR);
             QDir().mkpath(directory);
             dialog->grab().save(directory + QStringLiteral("/discard-question.png"));
             buttonNamed(dialog, QStringLiteral("Discard"))->click();
         },
         1},
        {"Return presses the first", {QStringLiteral("Cancel"), QStringLiteral("Discard")},
         [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Return); }, 0},
        {"Escape", {QStringLiteral("Cancel"), QStringLiteral("Discard")},
         [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }, 0},
        {"the single default button", {}, [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Return); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString shownText;
        whenModal([&](QWidget* dialog) {
            shownText = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
            c.act(dialog);
        });
        EXPECT_EQ(alerts.runModal(QStringLiteral("Discard unsaved edits?"), QString(), c.buttons), c.answer);
        EXPECT_EQ(shownText, QStringLiteral("Discard unsaved edits?"));
    }
}

TEST(QtFilePanelPresenter, OpenPanelFiltersImagesAndPDFTogether)
{
    QStringList types = MacImageIO::imageContentTypes();
    types << QStringLiteral("application/pdf");
    const QStringList filters = QtFilePanelPresenter::openNameFilters(types);
    ASSERT_FALSE(filters.isEmpty());
    for (const char* pattern : {"*.png", "*.jpg", "*.pdf"})
        EXPECT_TRUE(filters.first().contains(QLatin1String(pattern))) << pattern;
}

TEST(QtFilePanelPresenter, SavePanelSuggestsTheNameAndGivesTheChosenFile)
{
    QtFilePanelPresenter panels;
    QTemporaryDir dir;
    whenModal([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_TRUE(dialog);
        dialog->setDirectory(dir.path());
        dialog->selectFile(QStringLiteral("Receipts.csv"));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const std::optional<QUrl> chosen = panels.runSavePanel(QStringLiteral("Receipts.csv"), QStringLiteral("text/csv"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->fileName(), QStringLiteral("Receipts.csv"));

    whenModal([](QWidget* widget) { qobject_cast<QDialog*>(widget)->reject(); });
    EXPECT_FALSE(panels.runSavePanel(QStringLiteral("Receipts.csv"), QStringLiteral("text/csv")));
}

}  // namespace
