#include "ReceiptParser.h"

#include "Localization/Localization.h"

ReceiptParseResult ReceiptParser::parse(const QList<OCRTextBlock>&) const
{
    ReceiptParseResult result;
    result.merchantName = Localization::ostrabel("ostrabel.placeholder.unknown_merchant");
    return result;
}
