#pragma once

#include "ReceiptParseResult.h"
#include "Services/OCR/OCRTextBlock.h"

#include <QList>

// Turns the text blocks of one page into a parse result. Pure, synchronous and total.
class ReceiptParser {
public:
    ReceiptParser();
    ~ReceiptParser();

    ReceiptParseResult parse(const QList<OCRTextBlock>& blocks) const;
};
