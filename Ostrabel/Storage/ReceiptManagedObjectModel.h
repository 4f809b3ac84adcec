#pragma once

#include "Platform/ObjectModel.h"

// The library's object model: ReceiptDocument, ReceiptItem, Folder, Tag and ExpenseReport.
// Installations that share a cloud database read and write this exact form.
class ReceiptManagedObjectModel {
public:
    // A new model. Its build-time defaults (a random UUID, the current date) are taken once here
    // and shared by every object inserted without a value of its own.
    static ObjectModelPtr make();
};
