/*
 * Opens a real editor window, drives its widgets with keys and clicks, and compares the draft, the
 * visible parts and the calls received by a recording save function. Widgets are found by object
 * name, so renaming one in the editor breaks these tests. Typed text passes through the field's
 * format into the draft, and the state behind it decides the unsaved mark, the banner and the save
 * button. Saving is a coroutine, so tests let the event loop run before reading its outcome. A
 * test that depends on the locale sets it before opening the window.
 */
#include "Ostrabel/Models/PreferenceKeys.h"
#include "Ostrabel/macOS/UI/DisclosureSection.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditor.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditorForm.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditorState.h"
#include "Platform/DateFormatting.h"
#include "Platform/UserDefaults.h"
#include "tests/UI/EditorFixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// What the editor passed to one save, kept before the stored copy gets its new stamp. The baseline
// is empty when a new receipt is saved.
struct SaveCall {
    ReceiptDocument receipt;
    std::optional<QDateTime> baseline;
};

// An editor in a window of its own, with a save that stores at once (or fails when told to).
struct EditorWindow {
    explicit EditorWindow(
        ReceiptDocument document, bool isNew = false, QList<Folder> folders = {}, QList<Tag> tags = {})
        : defaults(std::make_shared<MemoryUserDefaults>())
        , calls(std::make_shared<std::vector<SaveCall>>())
        , reports(std::make_shared<std::vector<bool>>())
        , failSaves(std::make_shared<bool>(false))
    {
        // The body has no co_await, so it runs to its end once started. An exception thrown here
        // is kept in the task and reaches the editor when it awaits the result, not at the call.
        auto save = [calls = calls, fail = failSaves](ReceiptDocument receipt,
                        std::optional<QDateTime> baseline) -> QCoro::Task<std::optional<ReceiptDocument>> {
            // Recorded before the failure check, so failed saves are counted too.
            calls->push_back({ receipt, baseline });
            if (*fail)
                throw std::runtime_error("the store is gone");
            // Stamps only the copy that is returned, as a store would; the recorded call keeps the
            // receipt as it was sent.
            receipt.updatedAt = QDateTime::currentDateTimeUtc();
            co_return receipt;
        };
        editor = std::make_unique<ReceiptMacEditor>(
            std::move(document), std::move(folders), std::move(tags), isNew, save,
            [r = reports](bool dirty) { r->push_back(dirty); }, defaults);
        editor->resize(640, 900);
        editor->show();
    }

    // Finds the first child with this name and class, or null when either does not match. Names
    // such as itemName repeat in each item row, so this gives just one of them.
    template <class T = QLineEdit> T* field(const char* name) const
    {
        return editor->findChild<T*>(QString::fromLatin1(name));
    }
    QList<QLineEdit*> fields(const char* name) const
    {
        // Only what shows: removed rows go away later.
        QList<QLineEdit*> shown;
        for (QLineEdit* field : editor->findChildren<QLineEdit*>(QString::fromLatin1(name))) {
            if (field->isVisibleTo(editor.get()))
                shown.append(field);
        }
        return shown;
    }
    bool shows(const char* name) const
    {
        // Visibility is asked relative to the editor, so it does not depend on the window being on
        // screen. A widget that does not exist counts as not shown.
        auto* w = editor->findChild<QWidget*>(QString::fromLatin1(name));
        return w && w->isVisibleTo(editor.get());
    }
    const ReceiptDocument& draft() const { return editor->state().draft(); }

    // Replaces a field's text as a user would: select all, type.
    static void type(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        // keyClicks with an empty text sends no key and would leave the selected text in place, so
        // a key press has to delete it.
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }

    std::shared_ptr<MemoryUserDefaults> defaults;
    std::shared_ptr<std::vector<SaveCall>> calls;
    // Shared with the callback instead of owned by the editor, so a test can still read it after
    // destroying the editor.
    std::shared_ptr<std::vector<bool>> reports;
    std::shared_ptr<bool> failSaves;
    std::unique_ptr<ReceiptMacEditor> editor;
};

// Sets the process-wide default locale for one scope and puts the old one back, also when an
// ASSERT leaves the test early. Declare it before the EditorWindow: the editor is then built under
// the new locale and destroyed before the old one returns.
class LocaleScope {
public:
    explicit LocaleScope(const char* name)
        : m_previous(QLocale())
    {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    }
    ~LocaleScope() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

// One line of 3 × 2.25 = 6.75 USD with no recognized total, translation, image or text, so the
// optional sections and the difference warning stay hidden unless a test adds their cause.
ReceiptDocument plainReceipt()
{
    ReceiptDocument d;
    d.merchantName = QStringLiteral("Shop");
    d.currencyCode = QStringLiteral("USD");
    d.items = { item("Tea", 3, "2.25") };
    return d;
}

TEST(ReceiptEditor, TypeSaveWithControlSAndSeeTheCheckmark)
{
    EditorWindow w(plainReceipt());
    // Shortcuts work only in the active window, so the test waits for activation before it relies
    // on Control-S.
    QApplication::setActiveWindow(w.editor.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.editor.get()));
    auto* save = w.field<QPushButton>("saveChanges");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(w.shows("unsavedChanges"));
    EXPECT_TRUE(w.reports->empty());

    EditorWindow::type(w.field("merchant"), QStringLiteral("Tea House"));
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(w.shows("unsavedChanges"));
    EXPECT_FALSE(w.shows("savedMark"));

    // Through the window, as the desktop delivers keys, so that shortcuts apply.
    // A button's shortcut clicks it after a short animation.
    QTest::keyClick(w.editor->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.calls->empty(); }, 10000));
    // The wait above ends once the save has been called. One more turn of the event loop lets the
    // editor take the stored copy before its marks are read.
    QTest::qWait(0);
    ASSERT_EQ(w.calls->size(), 1u);
    EXPECT_EQ(w.calls->front().receipt.merchantName, QStringLiteral("Tea House"));
    EXPECT_TRUE(w.calls->front().baseline.has_value());
    EXPECT_TRUE(w.shows("savedMark"));
    EXPECT_FALSE(w.shows("unsavedChanges"));
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(w.reports->back());

    // Typed at the cursor without selecting, so it extends the name to "Tea House!" and makes the
    // draft dirty again.
    QTest::keyClicks(w.field("merchant"), QStringLiteral("!"));
    EXPECT_FALSE(w.shows("savedMark"));
    EXPECT_TRUE(w.reports->back());

    // A failed save (here one that throws) keeps the edits and enables saving again.
    *w.failSaves = true;
    // Unlike the shortcut, click() acts at once, so a single turn of the event loop is enough
    // here.
    save->click();
    QTest::qWait(0);
    EXPECT_EQ(w.calls->size(), 2u);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(w.draft().merchantName, QStringLiteral("Tea House!"));

    // The edits are still unsaved and the last report was true; closing the editor has to report
    // false so that the host does not go on counting it as dirty.
    w.editor.reset();
    EXPECT_FALSE(w.reports->back());
}

TEST(ReceiptEditor, NewReceiptShowsUnsavedAtOnceAndSavesWithoutBaseline)
{
    // Nothing is typed: being new is enough to show the mark and enable the button.
    EditorWindow w(plainReceipt(), true);
    EXPECT_TRUE(w.shows("unsavedChanges"));
    w.field<QPushButton>("saveChanges")->click();
    QTest::qWait(0);
    ASSERT_EQ(w.calls->size(), 1u);
    EXPECT_FALSE(w.calls->front().baseline.has_value());
}

TEST(ReceiptEditor, BannerShowsForChangesUnderneathAndReloadDropsTheEdits)
{
    ReceiptDocument stored = plainReceipt();
    EditorWindow w(stored);
    EditorWindow::type(w.field("merchant"), QStringLiteral("Mine"));
    ReceiptDocument newer = stored;
    newer.merchantName = QStringLiteral("Theirs");
    // The later stamp makes this a change underneath; a new merchant under the old stamp would
    // raise no banner.
    newer.updatedAt = stored.updatedAt.addSecs(5);
    w.editor->setDocument(newer);
    EXPECT_TRUE(w.shows("remoteChangeBanner"));
    EXPECT_FALSE(w.field<QPushButton>("saveChanges")->isEnabled());
    EXPECT_EQ(w.field("merchant")->text(), QStringLiteral("Mine"));
    saveScreenshot(*w.editor, QStringLiteral("editor-banner.png"));

    w.field<QPushButton>("reloadReceipt")->click();
    EXPECT_FALSE(w.shows("remoteChangeBanner"));
    EXPECT_EQ(w.field("merchant")->text(), QStringLiteral("Theirs"));
}

// Each row: a field, what is typed into it in which locale, and what the draft then holds.
TEST(ReceiptEditorForm, FieldsWriteTheDraftThroughTheLocalesFormats)
{
    // `holds` looks at the draft after typing; the field's own text is checked separately and must
    // stay as typed.
    struct Case {
        const char* locale;
        const char* field;
        const char* typed;
        std::function<bool(const ReceiptDocument&)> holds;
    };
    // The sign for thousands follows the locale: "1,200" and "1.200" both give 1200. The long unit
    // price would lose its last digit in a double, so it shows that the value stays decimal all
    // the way. The receipt total differs from the prices in two ways: it takes a point even in
    // German, and text it cannot read clears it instead of leaving the old value. The currency is
    // stored as typed, without upper-casing or checking.
    const Case cases[] = {
        { "en_US", "itemQuantity", "1,200", [](const ReceiptDocument& d) { return d.items[0].quantity == 1200; } },
        { "de_DE", "itemQuantity", "1.200", [](const ReceiptDocument& d) { return d.items[0].quantity == 1200; } },
        { "en_US", "itemUnitPrice", "0.1000000000000000000000000001",
            [](const ReceiptDocument& d) { return d.items[0].unitPrice == dec("0.1000000000000000000000000001"); } },
        { "de_DE", "itemUnitPrice", "4,05",
            [](const ReceiptDocument& d) { return d.items[0].unitPrice == dec("4.05"); } },
        // Text the format cannot read leaves the draft alone.
        { "de_DE", "itemUnitPrice", "abc",
            [](const ReceiptDocument& d) { return d.items[0].unitPrice == dec("2.25"); } },
        { "de_DE", "tax", "1,5", [](const ReceiptDocument& d) { return d.adjustments.tax == dec("1.5"); } },
        { "en_US", "tip", "2", [](const ReceiptDocument& d) { return d.adjustments.tip == dec("2"); } },
        { "en_US", "fees", "0.35", [](const ReceiptDocument& d) { return d.adjustments.fees == dec("0.35"); } },
        { "de_DE", "receiptTotal", "10,5", [](const ReceiptDocument& d) { return d.recognizedTotal == dec("10.5"); } },
        { "de_DE", "receiptTotal", "10.5", [](const ReceiptDocument& d) { return d.recognizedTotal == dec("10.5"); } },
        { "en_US", "receiptTotal", "", [](const ReceiptDocument& d) { return !d.recognizedTotal.has_value(); } },
        { "en_US", "receiptTotal", "abc", [](const ReceiptDocument& d) { return !d.recognizedTotal.has_value(); } },
        { "en_US", "billNumber", "", [](const ReceiptDocument& d) { return d.billNumber == QString(); } },
        { "en_US", "paymentMethod", "Cash",
            [](const ReceiptDocument& d) { return d.paymentMethod == QStringLiteral("Cash"); } },
        { "en_US", "currency", "eur?",
            [](const ReceiptDocument& d) { return d.currencyCode == QStringLiteral("eur?"); } },
        { "en_US", "itemName", "Green tea",
            [](const ReceiptDocument& d) { return d.items[0].name == QStringLiteral("Green tea"); } },
    };
    for (const Case& c : cases) {
        LocaleScope locale(c.locale);
        ReceiptDocument d = plainReceipt();
        // The bill number and the total start filled, so the rows that clear them have something
        // to remove and cannot pass by doing nothing.
        d.billNumber = QStringLiteral("B-1");
        d.recognizedTotal = dec("7");
        // A new window for each case, opened after the locale is set, keeps the edits of one case
        // out of the next.
        EditorWindow w(d);
        QLineEdit* field = w.field(c.field);
        ASSERT_NE(field, nullptr) << c.field;
        EditorWindow::type(field, QString::fromUtf8(c.typed));
        EXPECT_TRUE(c.holds(w.draft())) << c.locale << " " << c.field << " <- " << c.typed;
        EXPECT_EQ(field->text(), QString::fromUtf8(c.typed)) << "the typed text stays while typing";
    }
}

TEST(ReceiptEditorForm, ShowsAmountsInTheLocaleAndLineAmountsPlain)
{
    LocaleScope locale("de_DE");
    ReceiptDocument d = plainReceipt();
    // 1200 × 2.25 = 2700, and the tax of 1234.5 brings the calculated total to 3934.5. Quantity,
    // price and tax use German signs, while the receipt total, the line total and the calculated
    // total are plain decimals with a point.
    d.items = { item("Tea", 1200, "2.25") };
    d.adjustments.tax = dec("1234.5");
    d.recognizedTotal = dec("2701.5");
    EditorWindow w(d);
    EXPECT_EQ(w.field("itemQuantity")->text(), QStringLiteral("1.200"));
    EXPECT_EQ(w.field("itemUnitPrice")->text(), QStringLiteral("2,25"));
    EXPECT_EQ(w.field("tax")->text(), QStringLiteral("1.234,5"));
    EXPECT_EQ(w.field("receiptTotal")->text(), QStringLiteral("2701.5"));
    EXPECT_EQ(w.field<QLabel>("itemTotal")->text(), QStringLiteral("2700"));
    EXPECT_EQ(w.field<QLabel>("calculatedTotal")->text(), QStringLiteral("3934.5 USD"));

    // A field that ends its editing shows the stored value in the locale's format again.
    EditorWindow::type(w.field("itemUnitPrice"), QStringLiteral("1234"));
    // Typing alone does not end the editing, so the signal is sent by hand. Only then does "1234"
    // turn into "1.234".
    Q_EMIT w.field("itemUnitPrice")->editingFinished();
    EXPECT_EQ(w.field("itemUnitPrice")->text(), QStringLiteral("1.234"));
}

TEST(ReceiptEditorForm, DifferenceWarningAtTheToleranceEdge)
{
    struct Case {
        const char* price;
        bool warns;
        const char* text;
    };
    // The difference is the receipt total minus the calculated one: 10 - 9.98 = 0.02 warns, 10 -
    // 9.99 = 0.01 is still tolerated, and 10 - 10.02 = -0.02 warns with its sign kept.
    const Case cases[] = {
        { "9.98", true, "Amount difference: 0.02" },
        { "9.99", false, "" },
        { "10.02", true, "Amount difference: -0.02" },
    };
    for (const Case& c : cases) {
        ReceiptDocument d = plainReceipt();
        d.items = { item("A", 1, c.price) };
        d.recognizedTotal = dec("10");
        EditorWindow w(d);
        EXPECT_EQ(w.shows("amountDifference"), c.warns) << c.price;
        if (c.warns) {
            EXPECT_EQ(w.field<QLabel>("amountDifferenceText")->text(), QString::fromUtf8(c.text));
        }
        // Clearing the receipt total removes the warning.
        EditorWindow::type(w.field("receiptTotal"), QString());
        EXPECT_FALSE(w.shows("amountDifference"));
        EXPECT_FALSE(w.draft().recognizedTotal.has_value());
    }
}

TEST(ReceiptEditorForm, SectionsFollowTheirConditions)
{
    struct Case {
        const char* name;
        std::function<void(ReceiptDocument&)> setUp;
        const char* display;
        // Whether the image, the translation preview and the recognized text are expected to show.
        bool image, preview, text;
    };
    const auto withTranslation = [](ReceiptDocument& d) { d.items[0].nameTranslated = QStringLiteral("Tee"); };
    // Image bytes count only if they can be decoded, and recognized text only if it is not empty.
    // A translation counts even when empty, as long as it is present. "original" hides the
    // preview, while an unknown mode such as "Both" with a capital leaves it showing.
    const Case cases[] = {
        { "plain", [](ReceiptDocument&) {}, "both", false, false, false },
        { "image", [](ReceiptDocument& d) { d.sourceImageData = receiptPagePng(60, 90); }, "original", true, false,
            false },
        { "not an image", [](ReceiptDocument& d) { d.sourceImageData = Blob(QByteArray("not a picture")); }, "original",
            false, false, false },
        { "empty text", [](ReceiptDocument& d) { d.ocrRawText = QString(); }, "original", false, false, false },
        { "text", [](ReceiptDocument& d) { d.ocrRawText = QStringLiteral("TEA 6.75"); }, "original", false, false,
            true },
        { "original mode", withTranslation, "original", false, false, false },
        { "translated mode", withTranslation, "translated", false, true, false },
        { "empty translation counts", [](ReceiptDocument& d) { d.notesTranslated = QString(); }, "both", false, true,
            false },
        { "unknown mode", withTranslation, "Both", false, true, false },
    };
    for (const Case& c : cases) {
        ReceiptDocument d = plainReceipt();
        c.setUp(d);
        EditorWindow w(d);
        // Set after the editor is open, so the sections have to follow a change of the preference
        // and not just its value at the start.
        w.defaults->setValue(QString::fromLatin1(PreferenceKeys::translateDisplay), QString::fromLatin1(c.display));
        EXPECT_EQ(w.shows("originalReceipt"), c.image) << c.name;
        EXPECT_EQ(w.shows("translationPreview"), c.preview) << c.name;
        EXPECT_EQ(w.shows("recognizedTextSection"), c.text) << c.name;
    }
}

TEST(ReceiptEditorForm, TranslationPreviewFollowsTheDisplayRule)
{
    ReceiptDocument d = plainReceipt();
    d.merchantName = QStringLiteral("Café Müller");
    d.merchantNameTranslated = QStringLiteral("Cafe Muller");
    d.items[0].nameTranslated = QStringLiteral("Tea"); // equal to the original
    EditorWindow w(d);
    // Looks the labels up again on each call, so it does not rely on them surviving a change of
    // mode.
    auto lines = [&] {
        QStringList texts;
        for (QLabel* label :
            w.editor->findChild<QWidget*>(QStringLiteral("translationPreview"))->findChildren<QLabel*>())
            texts.append(label->text());
        return texts;
    };
    // The merchant shows the original and the translation on two lines; the item's translation
    // equals its name, so "Tea" appears once.
    w.defaults->setValue(QString::fromLatin1(PreferenceKeys::translateDisplay), QStringLiteral("both"));
    EXPECT_EQ(lines(), (QStringList { QStringLiteral("Café Müller\nCafe Muller"), QStringLiteral("Tea") }));
    // With an unknown mode the section stays, but its lines fall back to the original texts.
    w.defaults->setValue(QString::fromLatin1(PreferenceKeys::translateDisplay), QStringLiteral("xyz"));
    EXPECT_EQ(lines(), (QStringList { QStringLiteral("Café Müller"), QStringLiteral("Tea") }));
}

TEST(ReceiptEditorForm, AddAndRemoveItemsKeepSortIndexes)
{
    ReceiptDocument d = plainReceipt();
    d.items.clear();
    for (int i = 0; i < 4; ++i) {
        ReceiptItem it = item("Item", 1, "1");
        // Set to 0 through 3, so that after the first item is removed the rest show whether they
        // were renumbered. They are not: 1, 2, 3 remain.
        it.sortIndex = i;
        d.items.append(it);
    }
    EditorWindow w(d);
    w.editor->findChildren<QToolButton*>(QStringLiteral("removeItem")).first()->click();
    std::vector<std::int64_t> indexes;
    for (const ReceiptItem& it : w.draft().items)
        indexes.push_back(it.sortIndex);
    EXPECT_EQ(indexes, (std::vector<std::int64_t> { 1, 2, 3 }));

    w.field<QPushButton>("addItem")->click();
    ASSERT_EQ(w.draft().items.size(), 4);
    const ReceiptItem& added = w.draft().items.last();
    // The new index equals the number of items before the add, which is 3, and is not one past the
    // highest index.
    EXPECT_EQ(added.sortIndex, 3);
    EXPECT_EQ(added.quantity, 1);
    EXPECT_EQ(added.unitPrice, Decimal(0));
    EXPECT_TRUE(added.name.isEmpty());
    EXPECT_FALSE(added.nameTranslated || added.groupId);
    EXPECT_EQ(added.confidence, 1.0);
    EXPECT_FALSE(added.isLowConfidence);
    EXPECT_EQ(w.fields("itemName").size(), 4);
    // Tab goes from the receipt fields through the rows in order, then on to the amounts.
    const auto nextTabStop = [](QWidget* from) {
        QWidget* next = from->nextInFocusChain();
        while (next != from && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        return next;
    };
    // Checked after a row was removed and another added, since widgets made later join the end of
    // the focus chain unless they are placed in it.
    EXPECT_EQ(nextTabStop(w.field("paymentMethod")), w.fields("itemName").first());
    EXPECT_EQ(nextTabStop(w.field<QPushButton>("addItem")), w.field("tax"));

    // Typing into the new row edits that item only.
    EditorWindow::type(w.fields("itemName").last(), QStringLiteral("Extra"));
    EXPECT_EQ(w.draft().items.last().name, QStringLiteral("Extra"));
    EXPECT_EQ(w.draft().items.first().name, QStringLiteral("Item"));

    // Two items that share an id are still edited one by one; removing one removes both.
    ReceiptDocument twins = plainReceipt();
    twins.items = { item("First", 1, "1"), item("Second", 1, "2") };
    // Shows that an edit finds its item by the row, while removal goes by id.
    twins.items[1].id = twins.items[0].id;
    EditorWindow t(twins);
    EditorWindow::type(t.fields("itemName").last(), QStringLiteral("Changed"));
    EXPECT_EQ(t.draft().items[0].name, QStringLiteral("First"));
    EXPECT_EQ(t.draft().items[1].name, QStringLiteral("Changed"));
    t.editor->findChildren<QToolButton*>(QStringLiteral("removeItem")).first()->click();
    EXPECT_TRUE(t.draft().items.isEmpty());
}

TEST(ReceiptEditorForm, TagTogglesMoveTheTagToTheEndAndFolderPickerWritesTheId)
{
    const auto tag = [](const char* name) {
        Tag t;
        t.name = QString::fromUtf8(name);
        return t;
    };
    const auto folderNamed = [](const char* name) {
        Folder f;
        f.name = QString::fromUtf8(name);
        return f;
    };
    const Tag food = tag("Food");
    const Tag work = tag("Work");
    const Folder home = folderNamed("Home");
    ReceiptDocument d = plainReceipt();
    // Food is listed twice, so switching it off has to remove both entries and leave Work alone.
    d.tagIds = { food.id, work.id, food.id };
    EditorWindow w(d, false, { home }, { food, work });
    auto toggles = w.editor->findChildren<QCheckBox*>(QStringLiteral("tagToggle"));
    ASSERT_EQ(toggles.size(), 2);
    EXPECT_TRUE(toggles[0]->isChecked());
    toggles[0]->click(); // off: every occurrence goes
    EXPECT_EQ(w.draft().tagIds, (QList<QUuid> { work.id }));
    toggles[0]->click(); // on: appended
    // Switching the tag off and on does not restore the list: it was Food, Work, Food and is now
    // Work, Food, so the draft counts as changed.
    EXPECT_EQ(w.draft().tagIds, (QList<QUuid> { work.id, food.id }));
    EXPECT_TRUE(w.editor->state().isDirty());

    auto* folder = w.field<QComboBox>("folder");
    EXPECT_EQ(folder->currentText(), QStringLiteral("Unfiled"));
    const Folder later = folderNamed("Later");
    // The picker lists "Unfiled" first and then the folders in the given order, so after this call
    // index 2 is "Later".
    w.editor->setFolders({ home, later });
    ASSERT_EQ(folder->count(), 3);
    folder->setCurrentIndex(2);
    // QComboBox sends `activated` for a user's choice and not for setCurrentIndex, so the test
    // sends it itself.
    Q_EMIT folder->activated(2);
    EXPECT_EQ(w.draft().folderId, later.id);
    // The first entry stands for no folder and clears the id.
    folder->setCurrentIndex(0);
    Q_EMIT folder->activated(0);
    EXPECT_FALSE(w.draft().folderId.has_value());
}

TEST(ReceiptEditorForm, DatePickerShowsCreationDateAndWritesOnlyWhenPicked)
{
    ReceiptDocument d = plainReceipt();
    d.createdAt = localNoon(2026, 3, 9);
    // Without a purchase date the picker shows the creation date, but showing it must not write it
    // into the draft, so the editor stays clean.
    d.purchaseDate.reset();
    EditorWindow w(d);
    auto* date = w.field<QDateEdit>("date");
    EXPECT_EQ(date->date(), QDate(2026, 3, 9));
    EXPECT_FALSE(w.editor->state().isDirty());
    date->setFocus();
    QTest::keyClick(date, Qt::Key_Up); // steps the focused section by one
    ASSERT_TRUE(w.draft().purchaseDate.has_value());
    // Which section has the focus, and so whether day, month or year moves, depends on the date
    // format. The test therefore asks only that the date changed.
    EXPECT_NE(w.draft().purchaseDate->toLocalTime().date(), QDate(2026, 3, 9));
    // A picked date is stored as noon in local time.
    EXPECT_EQ(w.draft().purchaseDate->toLocalTime().time(), QTime(12, 0));
}

// The picker and the receipt list show a date in one form, with a four-digit year.
TEST(ReceiptEditorForm, DatePickerShowsTheDateAsTheListDoes)
{
    const struct {
        const char* locale;
        const char* shown;
    } cases[] = {
        { "en_US", "Nov 1, 2019" },
        { "de_DE", "1. Nov. 2019" },
        { "en_GB", "1 Nov 2019" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        LocaleScope locale(c.locale);
        ReceiptDocument d = plainReceipt();
        // Noon local time keeps the calendar day fixed in whatever time zone the test runs.
        d.purchaseDate = localNoon(2019, 11, 1);
        EditorWindow w(d);
        auto* date = w.field<QDateEdit>("date");
        EXPECT_EQ(date->text(), QString::fromUtf8(c.shown));
        // The literal above pins the form itself; this ties the picker to the shared formatting
        // function, so the two cannot drift apart.
        EXPECT_EQ(date->text(), DateFormatting::abbreviatedDate(*d.purchaseDate, QLocale()));
        // A picker narrower than its size hint would clip the longer forms.
        EXPECT_GE(date->width(), date->sizeHint().width()) << "the date is cut off";
        saveScreenshot(*date->parentWidget(), QStringLiteral("editor-date-%1.png").arg(QLatin1String(c.locale)));
    }
}

TEST(ReceiptEditorForm, EmptiedNotesAndBillNumberStoreEmptyText)
{
    ReceiptDocument d = plainReceipt();
    // Starts with no bill number. Typing and deleting leaves an empty text that is present, which
    // is not the same as none, so the draft stays dirty though the field looks as it did at first.
    d.billNumber.reset();
    EditorWindow w(d);
    EditorWindow::type(w.field("billNumber"), QStringLiteral("x"));
    EditorWindow::type(w.field("billNumber"), QString());
    EXPECT_EQ(w.draft().billNumber, QString());
    EXPECT_TRUE(w.editor->state().isDirty());

    auto* notes = w.field<QPlainTextEdit>("notes");
    notes->setFocus();
    QTest::keyClicks(notes, QStringLiteral("a"));
    QTest::keyClick(notes, Qt::Key_Backspace);
    // An optional without a value does not equal QString(), so this holds only if an empty text
    // was really stored.
    EXPECT_EQ(w.draft().notes, QString());
    // Each line begins with Return, so the first line has to be typed separately before this is
    // called.
    const auto typeLines = [&](int from, int to) {
        for (int i = from; i <= to; ++i) {
            QTest::keyClick(notes, Qt::Key_Return);
            QTest::keyClicks(notes, QString::number(i));
        }
    };
    // The height of the empty field, which is its smallest.
    const int threeLines = notes->height();
    QTest::keyClicks(notes, QStringLiteral("1"));
    typeLines(2, 5);
    EXPECT_GT(notes->height(), threeLines);
    typeLines(6, 11);
    // Taken with eleven lines in the field, when it has already stopped growing; the twelfth must
    // not change it.
    const int eightLines = notes->height();
    typeLines(12, 12);
    EXPECT_EQ(notes->height(), eightLines);
    // Twelve lines have eleven breaks between them: the height is limited, the text is not.
    EXPECT_EQ(w.draft().notes->count(u'\n'), 11);
}

TEST(ReceiptEditorForm, ScreenshotOfARealReceipt)
{
    Folder home;
    home.name = QStringLiteral("Household");
    Tag food;
    food.name = QStringLiteral("Groceries");
    Tag tax;
    // Offered to the editor but not set on the receipt, so the picture shows a checked and an
    // unchecked tag.
    tax.name = QStringLiteral("Deductible");
    ReceiptDocument d = sampleReceipt(5);
    // The ids refer to the folder and tag handed to the window below; the receipt itself holds no
    // names for them.
    d.folderId = home.id;
    d.tagIds = { food.id };
    d.merchantNameTranslated = QStringLiteral("Eckladen");
    EditorWindow w(d, false, { home }, { food, tax });
    w.defaults->setValue(QString::fromLatin1(PreferenceKeys::translateDisplay), QStringLiteral("both"));
    // Taller than the default, to make room for the sections that are opened next.
    w.editor->resize(640, 1500);
    for (DisclosureSection* section : w.editor->findChildren<DisclosureSection*>())
        section->setExpanded(true);
    // The image is decoded after the window opens, so the picture has to wait for it, for five
    // seconds at most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.editor->findChild<ReceiptMacEditorForm*>()->hasDecodedImage(); }, 5000));
    EXPECT_TRUE(w.shows("amountDifference"));
    // Lets pending layout and paint events run, so the screenshot shows the opened sections in
    // their final places.
    QApplication::processEvents();
    saveScreenshot(*w.editor, QStringLiteral("editor-receipt.png"));
}

} // namespace
