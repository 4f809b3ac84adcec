/*
 * Checks the value rules of receipts, blobs and enumerations without a store or a server. A table
 * of receipts is run through totals() and validation(), which treat recognised amounts
 * differently. The equality tests change one field of a copied receipt at a time, and where two
 * must be equal they also compare hash(). The blob tests cover when bytes are loaded and how they
 * are digested, which receipts rely on for their images. Each test builds its own values, so they
 * can run in any order.
 */
#include "Ostrabel/Models/ExpenseReport.h"
#include "Ostrabel/Models/ExpenseReportStatus.h"
#include "Ostrabel/Models/OCRTranslationDisplayMode.h"
#include "Ostrabel/Models/ReceiptDocument.h"
#include "Ostrabel/Models/ReceiptSortOrder.h"
#include "Platform/Sha256.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <cmath>

namespace {

// One receipt and what it must add up to. Amounts are decimal text, so that no expectation passes
// through binary floating point. An empty optional means the receipt has no such value, which is
// not the same as "0".
struct TotalsCase {
    const char* name;
    std::vector<ReceiptItem> items;
    const char* tax;
    const char* tip;
    const char* fees;
    std::optional<const char*> recognizedSubtotal;
    std::optional<const char*> recognizedTotal;
    const char* subtotal;
    const char* total;
    const char* calculated;
    std::optional<const char*> difference;
    bool within;
};

// totals() prefers recognised amounts, while validation() adds up the items and adjustments
// regardless. With an item of 40, tax of 5 and a recognised subtotal of 50, the total is 50 + 5 =
// 55 but the calculated total is 40 + 5 = 45.
TEST(ReceiptTotals, TotalsAndValidation)
{
    // The tolerance rows sit right at the limit: 10 - 9.99 = 0.01 passes, 10 - 9.989 = 0.011 does
    // not.
    const TotalsCase cases[] = {
        { "adjustments only", {}, "1", "2", "3", {}, {}, "0", "6", "6", {}, true },
        { "recognised subtotal wins for totals only", { item("a", 1, "40") }, "5", "0", "0", "50", {}, "50", "55", "45",
            {}, true },
        { "recognised total kept, difference shown", { item("a", 1, "40") }, "5", "0", "0", "50", "55", "50", "55",
            "45", "10", false },
        { "recognised zero total", { item("a", 2, "1.5") }, "0", "0", "0", {}, "0", "3", "0", "3", "-3", false },
        { "difference +0.01 inside", { item("a", 1, "9.99") }, "0", "0", "0", {}, "10", "9.99", "10", "9.99", "0.01",
            true },
        { "difference -0.01 inside", { item("a", 1, "10.01") }, "0", "0", "0", {}, "10", "10.01", "10", "10.01",
            "-0.01", true },
        { "difference 0.011 outside", { item("a", 1, "9.989") }, "0", "0", "0", {}, "10", "9.989", "10", "9.989",
            "0.011", false },
        { "exact line amounts", { item("a", 3, "3.3333333333") }, "0", "0", "0", {}, {}, "9.9999999999", "9.9999999999",
            "9.9999999999", {}, true },
        { "quantity zero and negatives", { item("a", 0, "5"), item("b", -2, "1.5"), item("c", 1, "-0.25") }, "0", "0",
            "0", {}, {}, "-3.25", "-3.25", "-3.25", {}, true },
    };
    for (const auto& c : cases) {
        ReceiptDocument r;
        r.items = QList<ReceiptItem>(c.items.begin(), c.items.end());
        r.adjustments = { dec(c.tax), dec(c.tip), dec(c.fees) };
        if (c.recognizedSubtotal)
            r.recognizedSubtotal = dec(*c.recognizedSubtotal);
        // Tests presence, not value: a recognised "0" is set, and gives the difference 0 - 3 = -3.
        if (c.recognizedTotal)
            r.recognizedTotal = dec(*c.recognizedTotal);
        const ReceiptTotals t = r.totals();
        EXPECT_EQ(t.subtotal, dec(c.subtotal)) << c.name;
        EXPECT_EQ(t.total, dec(c.total)) << c.name;
        const ReceiptValidation v = r.validation();
        EXPECT_EQ(v.calculatedTotal, dec(c.calculated)) << c.name;
        EXPECT_EQ(v.recognizedTotal.has_value(), c.recognizedTotal.has_value()) << c.name;
        // Stops the test on a mismatch, since the difference is dereferenced below. Without a
        // recognised total there is no difference, and the receipt counts as within tolerance.
        ASSERT_EQ(v.difference.has_value(), c.difference.has_value()) << c.name;
        if (c.difference) {
            EXPECT_EQ(*v.difference, dec(*c.difference)) << c.name;
        }
        EXPECT_EQ(v.isWithinTolerance, c.within) << c.name;
    }
    EXPECT_EQ(ReceiptValidation::tolerance().toString(), QStringLiteral("0.01"));
}

TEST(ReceiptDocument, EqualityFollowsEveryFieldWithItsOwnRule)
{
    ReceiptDocument base;
    base.merchantName = QStringLiteral("Caf\u00E9");
    base.items = { item("Milk", 1, "2.5") };
    base.tagIds = { QUuid::createUuid(), QUuid::createUuid() };
    base.sourceImageData = Blob(QByteArray("png-bytes"));

    ReceiptDocument same = base;
    same.merchantName = QStringLiteral("Cafe\u0301"); // decomposed accent
    same.items[0].unitPrice = dec("2.50");
    same.sourceImageData = Blob(QByteArray("png-bytes")); // other buffer, same content
    EXPECT_EQ(base, same);
    // Equal receipts must hash alike, so the hash has to ignore the accent's composition and the
    // trailing zero as equality does.
    EXPECT_EQ(base.hash(), same.hash());

    // The order of tags is part of the value.
    ReceiptDocument reordered = base;
    std::swap(reordered.tagIds[0], reordered.tagIds[1]);
    EXPECT_NE(base, reordered);

    ReceiptDocument confidence = base;
    confidence.items[0].confidence = 0.99;
    EXPECT_NE(base, confidence);

    ReceiptDocument image = base;
    image.sourceImageData = Blob(QByteArray("other-png"));
    EXPECT_NE(base, image);

    ReceiptDocument noImage = base;
    noImage.sourceImageData.reset();
    EXPECT_NE(base, noImage);

    ReceiptDocument later = base;
    later.updatedAt = base.updatedAt.addMSecs(1);
    EXPECT_NE(base, later);
}

// An ordinary floating-point comparison makes NaN unequal to itself, and a receipt holding one
// would then differ from its own copy.
TEST(ReceiptDocument, EqualityIsReflexiveForNotANumber)
{
    ReceiptDocument base;
    base.items = { item("Milk", 1, "2.5") };
    base.items[0].unitPrice = Decimal::notANumber();
    base.items[0].confidence = std::nan("");
    base.adjustments.tax = Decimal::notANumber();
    base.recognizedTotal = Decimal(1) / Decimal(0);
    const ReceiptDocument copy = base;
    EXPECT_EQ(base, copy);
    EXPECT_EQ(base.hash(), copy.hash());
    EXPECT_EQ(base.items[0], copy.items[0]);
    EXPECT_EQ(base.adjustments, copy.adjustments);

    // Not a number is still unequal to any number.
    ReceiptDocument priced = base;
    priced.items[0].unitPrice = dec("2.5");
    EXPECT_NE(base, priced);
    // A total that is present but unusable differs from no total at all.
    ReceiptDocument absent = base;
    absent.recognizedTotal.reset();
    EXPECT_NE(base, absent);
}

TEST(Blob, CopiesShareBytesAndLazyBlobsCompareByDigest)
{
    int loads = 0;
    const QByteArray bytes("page image");
    const Blob eager(bytes);
    // The size and digest are given up front, so the loader need not run for a comparison. It
    // captures locals by reference and must not be called after they are gone.
    const Blob lazy = Blob::lazy(bytes.size(), eager.sha256(), [&] {
        ++loads;
        return bytes;
    });
    const Blob copy = lazy;
    EXPECT_EQ(lazy, eager);
    // Has to come before the first bytes() call: it shows that the comparison loaded nothing.
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(copy.bytes(), bytes);
    EXPECT_EQ(lazy.bytes(), bytes);
    // The copy's load also served the original, so both share one loaded buffer.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(lazy.hash(), eager.hash());
}

TEST(Blob, DigestIsStandardSha256)
{
    // Page files are named by this digest, so it must never change: published vectors, and Qt's own
    // digest at lengths around the block size and of a page-sized buffer.
    EXPECT_EQ(sha256Digest(QByteArray()).toHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Digest("abc").toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Uninitialized leaves arbitrary contents; the loop below must fill every byte to make the
    // input repeatable.
    QByteArray bytes(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    // Padding takes at least 9 bytes of a 64-byte block: 55 still fits in one block, 56 spills
    // into a second, and 64 and 65 lie on either side of a full block.
    for (const qsizetype length :
        { qsizetype(55), qsizetype(56), qsizetype(64), qsizetype(65), qsizetype(65537), bytes.size() }) {
        const QByteArray part = bytes.left(length);
        EXPECT_EQ(sha256Digest(part), QCryptographicHash::hash(part, QCryptographicHash::Sha256)) << length;
    }
    EXPECT_EQ(Blob(bytes).sha256(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

// Lookup by raw value is case-sensitive and yields nothing for unknown text. allCases() is
// compared as a vector, so reordering the cases fails as well as adding or removing one.
TEST(Enumerations, RawValuesAreExact)
{
    EXPECT_EQ(fromRawValue<ExpenseReportStatus>(QStringLiteral("exported")), ExpenseReportStatus::exported);
    EXPECT_FALSE(fromRawValue<ExpenseReportStatus>(QStringLiteral("Draft")).has_value());
    EXPECT_EQ(rawValue(ReceiptSortOrder::amountHighToLow), QStringLiteral("amountHighToLow"));
    EXPECT_EQ(allCases<ReceiptSortOrder>(),
        (std::vector { ReceiptSortOrder::newest, ReceiptSortOrder::oldest, ReceiptSortOrder::amountHighToLow,
            ReceiptSortOrder::amountLowToHigh, ReceiptSortOrder::merchant }));
    EXPECT_EQ(allCases<OCRTranslationDisplayMode>(),
        (std::vector { OCRTranslationDisplayMode::original, OCRTranslationDisplayMode::translated,
            OCRTranslationDisplayMode::both }));
    EXPECT_FALSE(fromRawValue<OCRTranslationDisplayMode>(QStringLiteral("BOTH")).has_value());
}

} // namespace
