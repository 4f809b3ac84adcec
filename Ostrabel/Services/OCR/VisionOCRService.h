#pragma once

#include "Ostrabel/Services/OCR/OCRTextBlock.h"
#include "Platform/Cancellation.h"
#include "Platform/LocalizedError.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

enum class OCRRecognitionLevel { accurate, fast };

// How the bitmap is oriented; the processor always passes `up`.
enum class OCRImageOrientation { up, upMirrored, down, downMirrored, left, leftMirrored, right, rightMirrored };

// The recogniser's own failure; its message is what the user sees.
class OCRRecognitionError : public LocalizedError {
public:
    explicit OCRRecognitionError(QString message)
        : m_message(std::move(message))
    {
    }
    QString localizedDescription() const override { return m_message; }

private:
    QString m_message;
};

// The application's only contact with the text recogniser. One call runs one recognition on a
// worker thread and resumes the awaiting caller exactly once with the fragments in the order the
// recogniser reports them, or with OCRRecognitionError.
class VisionOCRService {
public:
    virtual ~VisionOCRService();

    virtual QCoro::Task<QList<OCRTextBlock>> recognizeText(QImage in, OCRImageOrientation orientation,
        OCRRecognitionLevel recognitionLevel, bool usesLanguageCorrection,
        std::optional<QStringList> recognitionLanguages, CancellationToken cancellation = {});
    // Once `cancellation` is cancelled the request stops early and fails.
};
