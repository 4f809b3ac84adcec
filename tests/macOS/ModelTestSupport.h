#pragma once

#include "Ostrabel/Services/OCR/VisionOCRService.h"
#include "Ostrabel/Services/ReceiptProcessor.h"
#include "Ostrabel/Storage/ReceiptStore.h"
#include "Ostrabel/macOS/AlertPresenter.h"
#include "Ostrabel/macOS/ReceiptMacModel.h"
#include "Platform/BlockingWait.h"
#include "Platform/UserDefaults.h"
#include "Shared/macOS/FilePanelPresenter.h"
#include "tests/support/FileFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QThread>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Answers alerts from a script (nothing: closed) and keeps what was shown.
class ScriptedAlerts final : public AlertPresenter {
public:
    struct Shown {
        QString message;
        QString informative;
        QStringList buttons;
    };
    std::deque<std::optional<int>> answers;
    QList<Shown> shown;
    // Runs while the alert is open, as the rest of the application does during a real alert's
    // event loop (a file handed over by a second launch, say).
    std::function<void()> whileShown;

    std::optional<int> runModal(const QString& message, const QString& informative, const QStringList& buttons) override
    {
        shown.append({ message, informative, buttons });
        if (whileShown)
            whileShown();
        if (answers.empty())
            return std::nullopt;
        const std::optional<int> answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Open and save panels that answer as scripted and keep what they were asked.
class ScriptedPanels final : public FilePanelPresenter {
public:
    struct OpenRequest {
        QStringList contentTypes;
        bool multiple;
    };
    struct SaveRequest {
        QString name;
        QString contentType;
    };
    QList<QUrl> openAnswer;
    std::optional<QUrl> saveAnswer;
    QList<OpenRequest> opened;
    QList<SaveRequest> saved;

    QList<QUrl> runOpenPanel(const QStringList& contentTypes, bool multiple) override
    {
        opened.append({ contentTypes, multiple });
        return openAnswer;
    }
    std::optional<QUrl> runSavePanel(const QString& name, const QString& contentType) override
    {
        saved.append({ name, contentType });
        return saveAnswer;
    }
};

// Recognises a page by its pixel height: each height has its lines (one block per line, top
// down), or fails with the recogniser's error. An unknown height has no text at all.
class PageRecognizer final : public VisionOCRService {
public:
    QMap<int, QStringList> linesByHeight;
    QMap<int, QString> failureByHeight;
    // Called on the main thread before a page's first answer; tests use it to act mid-import.
    std::function<void(int height)> onPage;
    int calls = 0;

    QCoro::Task<QList<OCRTextBlock>> recognizeText(QImage in, OCRImageOrientation, OCRRecognitionLevel, bool,
        std::optional<QStringList>, CancellationToken) override
    {
        ++calls;
        if (onPage)
            onPage(in.height());
        return answer(in.height(), linesByHeight.value(in.height()), failureByHeight.value(in.height()));
    }

private:
    static QCoro::Task<QList<OCRTextBlock>> answer(int, QStringList lines, QString failure)
    {
        if (!failure.isEmpty())
            throw OCRRecognitionError(failure);
        QList<OCRTextBlock> blocks;
        for (qsizetype i = 0; i < lines.size(); ++i)
            blocks.append({ lines.at(i), 0.95, QRectF(0.1, 0.95 - 0.04 * (i + 1), 0.8, 0.03) });
        co_return blocks;
    }
};

// A model over a real store in a temporary folder, with scripted presenters and recogniser and
// a start-up sleeper that only counts.
class ModelFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
    std::shared_ptr<PageRecognizer> recognizer = std::make_shared<PageRecognizer>();
    bool entitled = false; // the store mirrors to the cloud
    bool realRecognizer = false; // pages go through the machine's own recogniser
    bool sleepsOnTheEventLoop = false; // each start-up sleep suspends for a millisecond (else it only yields)
    int sleeps = 0;
    int registrations = 0;
    std::unique_ptr<ReceiptMacModel> model;

    QString storePath() const { return dir.filePath(QStringLiteral("Ostrabel.sqlite")); }

    // A mirroring store needs a service of its name; this one points at a closed port, so the
    // mirror is set up but never reaches a server and the account reads as unavailable.
    void defineUnreachableService()
    {
        const QString file = dir.filePath(QStringLiteral("services.conf"));
        QFile services(file);
        ASSERT_TRUE(services.open(QIODevice::WriteOnly));
        services.write("[iCloud.test]\nhost=127.0.0.1\nport=9\nconnect_timeout=1\n");
        services.close();
        m_previousServiceFile = qgetenv("PGSERVICEFILE");
        qputenv("PGSERVICEFILE", QFile::encodeName(file));
        m_serviceDefined = true;
    }

    void TearDown() override
    {
        model.reset();
        if (m_serviceDefined) {
            if (m_previousServiceFile.isEmpty())
                qunsetenv("PGSERVICEFILE");
            else
                qputenv("PGSERVICEFILE", m_previousServiceFile);
        }
    }

    std::unique_ptr<ReceiptStore> openStore(const QString& path)
    {
        if (entitled && !m_serviceDefined)
            defineUnreachableService();
        ReceiptStoreEnvironment environment;
        environment.storeFilePath = path;
        environment.defaults = defaults;
        environment.log = [](const QString&) {};
        environment.entitlement = [this](const QString&) -> std::optional<QVariant> {
            if (!entitled)
                return std::nullopt;
            return QVariant(QStringList { QStringLiteral("CloudKit") });
        };
        return std::make_unique<ReceiptStore>(QStringLiteral("iCloud.test"), environment);
    }

    ReceiptMacModelEnvironment environment()
    {
        ReceiptMacModelEnvironment environment;
        environment.alerts = alerts;
        environment.filePanels = panels;
        std::shared_ptr<PageRecognizer> ocr = recognizer;
        if (!realRecognizer)
            environment.makeProcessor = [ocr] { return std::make_unique<ReceiptProcessor>(ocr); };
        environment.sleep = [this](std::chrono::milliseconds, CancellationToken) -> QCoro::Task<> {
            ++sleeps;
            // Even a sleep that only counts lets the event loop run: a later caller of start()
            // waits in such sleeps for the first one, whose reload reads off the main thread.
            QCoro::Task<> sleeping = QCoro::sleepFor(std::chrono::milliseconds(sleepsOnTheEventLoop ? 1 : 0));
            co_await sleeping;
        };
        environment.registerForRemoteNotifications = [this] { ++registrations; };
        return environment;
    }

    ReceiptMacModel& makeModel(const QString& path = QString())
    {
        model = std::make_unique<ReceiptMacModel>(
            openStore(path.isEmpty() ? storePath() : path), ReceiptMacPreferences { defaults }, environment());
        return *model;
    }

    // A started model over the fixture's store.
    ReceiptMacModel& startedModel()
    {
        makeModel();
        blockingWait(model->start());
        return *model;
    }

    ReceiptStore& store() { return model->storage(); }

    QByteArray m_previousServiceFile;
    bool m_serviceDefined = false;

    // Runs the event loop until `done` holds (or a generous limit passes, failing the test).
    static void waitUntil(const std::function<bool()>& done)
    {
        QDeadlineTimer deadline(60000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(done());
    }

    // A plain image file whose height names its page for the recogniser.
    QUrl writeImage(const QString& name, int height)
    {
        QImage image(320, height, QImage::Format_RGB32);
        image.fill(Qt::white);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return QUrl::fromLocalFile(path);
    }

    // A PDF with one blank page per height (in points, 100 points wide); its pages render at
    // three pixels per point, so page i comes to the recogniser 3 × heights[i] pixels high.
    QUrl writePDF(const QString& name, const QList<int>& heights)
    {
        QList<QSizeF> pages;
        for (const int height : heights)
            pages.append(QSizeF(100, height));
        return FileFixtures::writePDF(dir.filePath(name), pages, QRectF(10, 10, 20, 5));
    }

    QUrl writeFile(const QString& name, const QByteArray& bytes)
    {
        return FileFixtures::writeFile(dir.filePath(name), bytes);
    }

    // A stored receipt, returned as stored.
    ReceiptDocument storedReceipt(const QString& merchant, const QDateTime& created = QDateTime::currentDateTimeUtc())
    {
        const ReceiptDocument document = FileFixtures::receipt(merchant, created);
        blockingWait(store().save(document));
        return *blockingWait(store().load(document.id));
    }
};

// Lines from which the parser takes one item and a total.
inline QStringList receiptLines(const QString& merchant, const QString& item, const QString& price)
{
    return { merchant, item + QStringLiteral(" ") + price, QStringLiteral("TOTAL ") + price };
}
