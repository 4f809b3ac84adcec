<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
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
        <translation>Amount: High to Low</translation>
    </message>
    <message>
        <source>ostrabel.library.sort.amount_low</source>
        <translation>Amount: Low to High</translation>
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
