// receipt-scan FILE [--page N] [--blocks]
//
// Reads one page of an image or PDF file through the application's own decoding, recognition,
// parsing and record building, and prints the new receipt record as one JSON object on the last
// line of standard output, after the processor's diagnostic lines:
//
//   {"receipt":{…},"blocks":[…],"seconds":…}
//
// Amounts are plain decimal strings, dates ISO 8601 with their offset, absent fields null; the
// record's image bytes are left out. "blocks" (only with --blocks) are the recognised text blocks
// the record was built from, with their normalised boxes [x, y, width, height], origin at the
// lower left. "seconds" is the wall time of decoding and processing the page.
//
// --page N picks the page of a PDF, counted from 0 (default 0). A file that cannot be read
// prints the error on standard error and exits with status 2; a page without text exits with 1.
// For steady timings run it with OMP_THREAD_LIMIT=1 in the environment (the recogniser's thread
// limit is read when the library loads, before the tool could set it).

#include "Ostrabel/Services/ReceiptProcessor.h"
#include "Shared/macOS/MacImageIO.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "tools/ToolUsage.h"
#include <cstdio>
#include <exception>
#include <optional>

namespace {

QJsonValue text(const std::optional<QString>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue amount(const Decimal& value)
{
    return value.toString();
}

QJsonValue amount(const std::optional<Decimal>& value)
{
    return value ? amount(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue date(const QDateTime& value)
{
    return value.toString(Qt::ISODateWithMs);
}

QJsonValue date(const std::optional<QDateTime>& value)
{
    return value ? date(*value) : QJsonValue(QJsonValue::Null);
}

QString uuid(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QJsonValue uuid(const std::optional<QUuid>& id)
{
    return id ? QJsonValue(uuid(*id)) : QJsonValue(QJsonValue::Null);
}

QJsonObject itemJson(const ReceiptItem& item)
{
    return QJsonObject {
        { "id", uuid(item.id) },
        { "name", item.name },
        { "nameTranslated", text(item.nameTranslated) },
        { "quantity", static_cast<qint64>(item.quantity) },
        { "unitPrice", amount(item.unitPrice) },
        { "sortIndex", static_cast<qint64>(item.sortIndex) },
        { "groupId", uuid(item.groupId) },
        { "confidence", item.confidence },
        { "isLowConfidence", item.isLowConfidence },
    };
}

QJsonObject receiptJson(const ReceiptDocument& d)
{
    QJsonArray items;
    for (const ReceiptItem& item : d.items)
        items.append(itemJson(item));
    QJsonArray tagIds;
    for (const QUuid& id : d.tagIds)
        tagIds.append(uuid(id));
    return QJsonObject {
        { "id", uuid(d.id) },
        { "createdAt", date(d.createdAt) },
        { "updatedAt", date(d.updatedAt) },
        { "merchantName", d.merchantName },
        { "merchantNameTranslated", text(d.merchantNameTranslated) },
        { "purchaseDate", date(d.purchaseDate) },
        { "currencyCode", d.currencyCode },
        { "items", items },
        { "adjustments",
            QJsonObject { { "tax", amount(d.adjustments.tax) }, { "tip", amount(d.adjustments.tip) },
                { "fees", amount(d.adjustments.fees) } } },
        { "billNumber", text(d.billNumber) },
        { "paymentBarcode", text(d.paymentBarcode) },
        { "paymentMethod", text(d.paymentMethod) },
        { "recognizedSubtotal", amount(d.recognizedSubtotal) },
        { "recognizedTotal", amount(d.recognizedTotal) },
        { "notes", text(d.notes) },
        { "notesTranslated", text(d.notesTranslated) },
        { "ocrRawText", text(d.ocrRawText) },
        { "ocrRawTextTranslated", text(d.ocrRawTextTranslated) },
        { "ocrLanguageCode", text(d.ocrLanguageCode) },
        { "translationLanguageCode", text(d.translationLanguageCode) },
        { "folderId", uuid(d.folderId) },
        { "tagIds", tagIds },
    };
}

QJsonArray blocksJson(const QList<OCRTextBlock>& blocks)
{
    QJsonArray array;
    for (const OCRTextBlock& block : blocks) {
        const QRectF& box = block.boundingBox;
        array.append(QJsonObject { { "text", block.text }, { "confidence", block.confidence },
            { "box", QJsonArray { box.x(), box.y(), box.width(), box.height() } } });
    }
    return array;
}

void printLine(FILE* stream, const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

struct Options {
    QString file;
    int page = 0;
    bool blocks = false;
};

std::optional<Options> parseArguments(const QStringList& arguments)
{
    Options options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--blocks")) {
            options.blocks = true;
        } else if (argument == QLatin1String("--page")) {
            bool ok = false;
            options.page = i + 1 < arguments.size() ? arguments[++i].toInt(&ok) : -1;
            if (!ok || options.page < 0)
                return std::nullopt;
        } else if (argument.startsWith(QLatin1String("--")) || !options.file.isEmpty()) {
            return std::nullopt;
        } else {
            options.file = argument;
        }
    }
    if (options.file.isEmpty())
        return std::nullopt;
    return options;
}

enum class Exit { success = 0, failed = 1, usage = 64, unreadable = 2 };

QCoro::Task<Exit> scan(Options options)
{
    QElapsedTimer clock;
    clock.start();

    QImage page;
    try {
        page = MacImageIO::image(QUrl::fromLocalFile(options.file), options.page);
    } catch (const MacImageIO::ImageError& error) {
        printLine(stderr, error.localizedDescription());
        co_return Exit::unreadable;
    } catch (const std::exception& error) {
        printLine(stderr, QString::fromUtf8(error.what()));
        co_return Exit::unreadable;
    }

    ReceiptProcessor processor;
    QList<OCRTextBlock> blocks;
    std::optional<ReceiptDocument> document;
    try {
        QCoro::Task<ReceiptProcessor::ProcessedPage> processing = processor.processPage(page);
        ReceiptProcessor::ProcessedPage processed = co_await processing;
        document = std::move(processed.document);
        blocks = std::move(processed.blocks);
    } catch (const std::exception& error) {
        printLine(stderr, QString::fromUtf8(error.what()));
        co_return Exit::failed;
    }

    QJsonObject result { { "receipt", receiptJson(*document) } };
    if (options.blocks)
        result.insert(QStringLiteral("blocks"), blocksJson(blocks));
    result.insert(QStringLiteral("seconds"), clock.nsecsElapsed() / 1e9);
    printLine(stdout, QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)));
    co_return Exit::success;
}

} // namespace

int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "receipt-scan FILE [--page N] [--blocks]"))
        return 0;
    // Decoding and recognition need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const std::optional<Options> options = parseArguments(QCoreApplication::arguments());
    if (!options) {
        printLine(stderr, QStringLiteral("usage: receipt-scan FILE [--page N] [--blocks]"));
        return static_cast<int>(Exit::usage);
    }
    return static_cast<int>(QCoro::waitFor(scan(*options)));
}
