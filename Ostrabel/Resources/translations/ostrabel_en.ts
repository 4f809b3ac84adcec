<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localization</name>
    <message>
        <source>The operation couldn’t be completed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking iCloud…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The receipt library could not be opened. Relaunch the app to try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>iCloud available — waiting for sync events</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stored on this Mac. iCloud is unavailable.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>iCloud sync failed: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Syncing with iCloud…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last iCloud activity: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discard unsaved edits?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please wait for receipt processing to finish.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finish reviewing the current imports before importing more receipts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No receipt text was detected. Try a clearer image.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This receipt changed on another device. Reopen it before saving to avoid overwriting those changes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This receipt was deleted on another device. Your changes were not saved.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CSV</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PDF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to read this image or PDF.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy an image to the clipboard first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Images and PDF Documents</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Receipt Details</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unsaved changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save Changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This receipt changed on another device. Reload it before saving.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reload Receipt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version %@</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Support</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send Feedback</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Support Website</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Legal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Website Edition Terms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download Latest Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Original Receipt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Translation Preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recognized Text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Receipt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Merchant</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Date</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Currency</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bill number</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Payment method</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Line Items</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Item</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Qty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unit price</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Item</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Amounts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tax</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tip</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fees</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Receipt total</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Optional</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calculated total</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Organization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Item name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%@ %@</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Amount difference: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unfiled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>General</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>iCloud</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Data</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>History</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Automatically save imported receipts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>When off, new imports open for review. Choose Save Changes to keep a receipt. Existing receipts remain available on every device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default export format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Used by the default export action and ⌘E. You can still select another format from the Export menu.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Region</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Region &amp; currency</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New receipts use the system currency. Existing receipt currencies are kept.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Translation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Translate recognized text to the system language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Translation requires the appropriate language models to be installed on this Mac.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Receipt translation requires macOS 26 or later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Translation display</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Display preferences apply to the receipt list and translation preview. Original fields remain editable.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Receipts sync with the same iCloud account on iPhone and Mac. App preferences stay on this Mac.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check iCloud Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Receipt Library</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saved receipts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export All Receipts…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exports use the default format.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete Data</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete All Receipts…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleting receipts also deletes their saved images on synced devices. Folders, tags and reports remain.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete all receipts from all synced devices?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This permanently deletes receipt records and their saved images, including copies synced through iCloud. Export a backup first. Turning off automatic saving never deletes existing receipts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete All Receipts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All receipts were deleted. Folders, tags and reports were kept; report receipt references were cleared.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folders &amp; Tags</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New tag</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Tag</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create Expense Report</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Report name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%lld receipts selected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Receipt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ostrabel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Library</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All Receipts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tags</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Expense Reports</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Manage Folders &amp; Tags…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import Receipts…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export Using Default Format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import images or PDFs, edit line items, and export your records.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export CSV</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export PDF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select a receipt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Multiple receipts selected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search merchants, items, tags, notes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sort</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Processing receipts…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Receipts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%lld receipts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Untitled Receipt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export Item-level CSV</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export Text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create Expense Report…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete selected receipts from all synced devices?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The library could not be saved because the disk is full.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The library could not be saved because Ostrabel has no permission to write to its folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The library could not be read or saved because of a disk error.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Ostrabel</name>
    <message>
        <source>ostrabel.placeholder.unknown_merchant</source>
        <translation>Unknown Merchant</translation>
    </message>
    <message>
        <source>ostrabel.library.sort.newest</source>
        <translation>Newest First</translation>
    </message>
    <message>
        <source>ostrabel.library.sort.oldest</source>
        <translation>Oldest First</translation>
    </message>
    <message>
        <source>ostrabel.library.sort.amount_high</source>
        <translation>Highest Amount</translation>
    </message>
    <message>
        <source>ostrabel.library.sort.amount_low</source>
        <translation>Lowest Amount</translation>
    </message>
    <message>
        <source>ostrabel.library.sort.merchant</source>
        <translation>Merchant</translation>
    </message>
    <message>
        <source>ostrabel.settings.translation_mode.original</source>
        <translation>Original</translation>
    </message>
    <message>
        <source>ostrabel.settings.translation_mode.translated</source>
        <translation>Translated</translation>
    </message>
    <message>
        <source>ostrabel.settings.translation_mode.both</source>
        <translation>Original and Translation</translation>
    </message>
    <message>
        <source>ostrabel.about.description</source>
        <translation>Ostrabel turns photos, scans and PDFs of receipts into an editable, searchable library, recognised entirely on this computer.</translation>
    </message>
</context>
</TS>
