/*
 * Fills values into translated patterns, either texts in order or a single count with its plural
 * form.
 */
#include "Ostrabel/macOS/UI/LibraryTexts.h"

#include "Ostrabel/Localization/Localization.h"

#include <QCoreApplication>
#include <QLocale>

namespace LibraryTexts {

QString format(const char* key, const QStringList& values)
{
    const QString pattern = Localization::string(key);
    QString out;
    qsizetype from = 0;
    // The search runs over the pattern only, so a "%@" inside an inserted value stays as it is.
    // Surplus values are ignored, and surplus placeholders remain in the text.
    for (const QString& value : values) {
        const qsizetype at = pattern.indexOf(QLatin1String("%@"), from);
        if (at < 0)
            break;
        out += pattern.mid(from, at - from) + value;
        from = at + 2;
    }
    return out + pattern.mid(from);
}

QString counted(const char* key, qint64 count)
{
    QString text = QCoreApplication::translate(Localization::kDefaultTable, key, nullptr, int(count));
    const QString english = QString::fromUtf8(key);
    // A text equal to the key means no translation was found. This must be tested before the
    // number goes in, which would make the two differ.
    if (text == english && count == 1) {
        // English plural forms: "%lld receipts" → "%lld receipt", "%lld receipts selected" →
        // "%lld receipt selected".
        text.replace(QLatin1String("receipts"), QLatin1String("receipt"));
    }
    const QString number = QLocale().toString(count);
    return text.replace(QLatin1String("%lld"), number).replace(QLatin1String("%n"), number);
}

} // namespace LibraryTexts
