#include "Ostrabel/macOS/ReceiptMacPDFExporter.h"

#include "Shared/macOS/MacImageIO.h"

QByteArray ReceiptMacPDFExporter::pdf(const QString& name, const QList<ReceiptDocument>& receipts)
{
    Q_UNUSED(name);
    Q_UNUSED(receipts);
    throw MacImageIO::ImageError(MacImageIO::ImageError::unreadable);
}
