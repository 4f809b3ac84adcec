// Times the receipt editor on a large receipt: opening it (to its first painted frame, and to the
// page image's arrival) and typing one character into an item name (to the next painted frame).
//
//   bench-editor [--items N] [--keys N] [--width W --height H] [--opens N] [--photo]
//
// Runs on the offscreen platform; paints go to the backing store as on a desktop.

#include "Ostrabel/macOS/UI/DisclosureSection.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditor.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditorForm.h"
#include "Ostrabel/macOS/UI/ReceiptMacEditorState.h"
#include "Platform/UserDefaults.h"
#include "tests/support/EditorFixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QTest>

#include "tools/ToolUsage.h"
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Counts paints of any widget of the window: a typed character repaints the field (and what it
// changed), not necessarily the window's own background.
class PaintCounter final : public QObject {
public:
    QWidget* window = nullptr;
    int frames = 0;
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && object->isWidgetType()
            && static_cast<QWidget*>(object)->window() == window)
            ++frames;
        return false;
    }
};

// A page like a camera's: the rendered slip under sensor noise, which PNG cannot shrink much.
Blob photoLikePage(const Blob& rendered)
{
    QImage image = QImage::fromData(rendered.bytes()).convertToFormat(QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random.bounded(24u)) - 12;
            const QRgb c = line[x];
            line[x] = qRgb(
                std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255), std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Blob(bytes);
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// Runs the event loop until a frame more than `before` has been painted.
void untilPainted(PaintCounter& counter, int before)
{
    QElapsedTimer guard;
    guard.start();
    while (counter.frames <= before && guard.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents);
}

void report(const char* what, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))]; };
    std::printf("%-40s n=%zu median %.2f ms  p95 %.2f ms  max %.2f ms\n", what, samples.size(), at(0.5), at(0.95),
        samples.back());
}

} // namespace

int main(int argc, char** argv)
{
    if (printedUsage(argc, argv, "bench-editor [--items N] [--keys N] [--width W] [--height H] [--opens N] [--photo]"))
        return 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const ToolArguments arguments(app.arguments());
    const int items = arguments.intValue(QStringLiteral("--items"), 60);
    const int keys = arguments.intValue(QStringLiteral("--keys"), 200);
    const int opens = arguments.intValue(QStringLiteral("--opens"), 10);
    Blob page = receiptPagePng(
        arguments.intValue(QStringLiteral("--width"), 3000), arguments.intValue(QStringLiteral("--height"), 4000), 40);
    // Camera noise makes the page a larger PNG.
    if (arguments.has(QStringLiteral("--photo")))
        page = photoLikePage(page);
    const ReceiptDocument receipt = sampleReceipt(items, page);
    std::printf("receipt: %d items, page PNG %lld bytes\n", items, static_cast<long long>(page.size()));
    const auto defaults = std::make_shared<MemoryUserDefaults>();
    const auto save = [](ReceiptDocument r, std::optional<QDateTime>) -> QCoro::Task<std::optional<ReceiptDocument>> {
        co_return r;
    };

    std::vector<double> toFirstPaint;
    std::vector<double> toImage;
    std::unique_ptr<ReceiptMacEditor> editor;
    PaintCounter counter;
    app.installEventFilter(&counter);
    for (int i = 0; i < opens; ++i) {
        editor.reset();
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        editor = std::make_unique<ReceiptMacEditor>(
            receipt, QList<Folder>(), QList<Tag>(), false, save, [](bool) {}, defaults);
        editor->resize(640, 900);
        counter.window = editor.get();
        const int before = counter.frames;
        editor->show();
        untilPainted(counter, before);
        toFirstPaint.push_back(ms(timer.nsecsElapsed()));
        auto* form = editor->findChild<ReceiptMacEditorForm*>();
        while (!form->hasDecodedImage() && timer.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        toImage.push_back(ms(timer.nsecsElapsed()));
    }
    report("open: construct to first painted frame", toFirstPaint);
    report("open: construct to page image decoded", toImage);

    // Typing with the page image open above the items, into the middle row's name.
    for (DisclosureSection* section : editor->findChildren<DisclosureSection*>())
        section->setExpanded(true);
    QApplication::processEvents();
    QLineEdit* name = editor->findChildren<QLineEdit*>(QStringLiteral("itemName")).at(items / 2);
    // The user types where they can see: the row scrolled into view.
    editor->findChild<QScrollArea*>()->ensureWidgetVisible(name);
    QApplication::setActiveWindow(editor.get());
    name->setFocus();
    QApplication::processEvents();
    std::vector<double> perKey;
    for (int i = 0; i < keys; ++i) {
        const int before = counter.frames;
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(name, char('a' + i % 26));
        untilPainted(counter, before);
        perKey.push_back(ms(timer.nsecsElapsed()));
    }
    report("type one character to next painted frame", perKey);
    std::printf("draft item name now %lld characters\n",
        static_cast<long long>(editor->state().draft().items.at(items / 2).name.size()));
    return 0;
}
