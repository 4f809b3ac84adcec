/*
 * Builds a settings pane once, in the constructor, from strings fixed at compile time and the
 * values passed in. The static functions turn the build macros into a version text, URLs and an
 * ownership notice without touching an instance, so they can be called before a pane exists. The
 * constructor takes its link targets from them, except the privacy page, which the caller
 * supplies. Helpers in the unnamed namespace escape links, pick the string table and put a dash in
 * place of missing version parts.
 */
#include "Shared/macOS/MacAboutSettings.h"

#include "Ostrabel/Localization/Localization.h"
#include "Shared/macOS/TextStyles.h"

#include <QApplication>
#include <QDate>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <utility>

// Build settings (CMakeLists.txt); the defaults keep a build without them working.
#ifndef OSTRABEL_VERSION
#define OSTRABEL_VERSION "0.0.0"
#endif
#ifndef OSTRABEL_BUILD_NUMBER
// Empty means no build number: mainBundleInfo() then leaves the key out, and with the default
// version above version() reads "0.0.0 (—)".
#define OSTRABEL_BUILD_NUMBER ""
#endif
#ifndef OSTRABEL_SUPPORT_EMAIL
#define OSTRABEL_SUPPORT_EMAIL "support@ostrabel.org"
#endif
#ifndef OSTRABEL_SUPPORT_URL
#define OSTRABEL_SUPPORT_URL "https://ostrabel.org/support"
#endif
#ifndef OSTRABEL_PRIVACY_URL
#define OSTRABEL_PRIVACY_URL "https://ostrabel.org/privacy"
#endif
#ifndef OSTRABEL_TERMS_URL
#define OSTRABEL_TERMS_URL "https://ostrabel.org/terms"
#endif
#ifndef OSTRABEL_DOWNLOAD_URL
#define OSTRABEL_DOWNLOAD_URL "https://ostrabel.org/download"
#endif
#ifndef OSTRABEL_OWNER
#define OSTRABEL_OWNER "The Ostrabel developers"
#endif

namespace {

const QString kShortVersionKey = QStringLiteral("CFBundleShortVersionString");
const QString kBuildKey = QStringLiteral("CFBundleVersion");

QString textOrDash(const QVariantMap& info, const QString& key)
{
    // A missing key gives an invalid QVariant, which fails the type test like a number does: 27
    // stored as an int reads as a dash, not "27". An empty string is still text and comes back
    // empty.
    const QVariant value = info.value(key);
    if (value.typeId() != QMetaType::QString)
        return QStringLiteral("\u2014");
    return value.toString();
}

QLabel* link(const QString& title, const QUrl& url, QWidget* parent)
{
    // Escaping keeps a quote or ampersand in the URL or title from breaking the markup. Both
    // values go into one arg() call because a second, chained one would also scan the inserted
    // URL, whose percent escapes can look like place markers.
    auto* label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                 .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), title.toHtmlEscaped()),
        parent);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(true);
    // Adds text selection and keyboard access to the links, beyond the mouse clicks a label
    // accepts by default.
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    return label;
}

QString localized(const QString& key, const QString& table)
{
    // Named so that the bytes outlive the pointer passed on below. Any table name other than
    // kOstrabelTable falls through to the general lookup.
    const QByteArray utf8 = key.toUtf8();
    if (table == QLatin1String(Localization::kOstrabelTable))
        return Localization::ostrabel(utf8.constData());
    return Localization::string(utf8.constData());
}

} // namespace

// The arguments are moved into the members, so the body must read the members: the string
// parameters no longer hold their text. Texts are looked up once, here.
MacAboutSettings::MacAboutSettings(
    QString name, QString descriptionKey, QString table, QUrl privacyURL, QWidget* parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_descriptionKey(std::move(descriptionKey))
    , m_table(std::move(table))
    , m_privacyURL(std::move(privacyURL))
{
    setObjectName(QStringLiteral("aboutPane"));
    auto* layout = new QVBoxLayout(this);

    auto* identity = new QGroupBox(this);
    auto* identityRow = new QHBoxLayout(identity);
    identityRow->setSpacing(16);
    identityRow->setContentsMargins(12, 8 + 6, 12, 8 + 6);
    auto* icon = new QLabel(identity);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    QIcon appIcon = QApplication::windowIcon();
    // Without a window icon, the theme's icon is tried, then the SVG in the resources, which
    // fromTheme() returns when the theme has none.
    if (appIcon.isNull())
        appIcon = QIcon::fromTheme(
            QStringLiteral(OSTRABEL_BUNDLE_ID), QIcon(QStringLiteral(":/ostrabel/" OSTRABEL_BUNDLE_ID ".svg")));
    icon->setPixmap(appIcon.pixmap(72, 72));
    // pixmap() may return less than the size asked for; the fixed size keeps the text column in
    // place.
    icon->setFixedSize(72, 72);
    identityRow->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* title = new QLabel(m_name, identity);
    title->setObjectName(QStringLiteral("aboutName"));
    title->setFont(TextStyles::title2());
    texts->addWidget(title);
    auto* description = new QLabel(localized(m_descriptionKey, m_table), identity);
    description->setObjectName(QStringLiteral("aboutDescription"));
    description->setWordWrap(true);
    TextStyles::setSecondary(description);
    texts->addWidget(description);
    // "%@" is not a place marker QString::arg() knows, hence the plain replacement.
    auto* versionLabel
        = new QLabel(Localization::string("Version %@").replace(QStringLiteral("%@"), version()), identity);
    versionLabel->setObjectName(QStringLiteral("aboutVersion"));
    versionLabel->setFont(TextStyles::caption());
    TextStyles::setSecondary(versionLabel);
    texts->addWidget(versionLabel);
    identityRow->addLayout(texts, 1);
    layout->addWidget(identity);

    auto* support = new QGroupBox(Localization::string("Support"), this);
    auto* supportRows = new QVBoxLayout(support);
    supportRows->addWidget(link(Localization::string("Send Feedback"), feedbackURL(m_name), support));
    supportRows->addWidget(link(Localization::string("Support Website"), supportURL(), support));
    layout->addWidget(support);

    auto* legal = new QGroupBox(Localization::string("Legal"), this);
    auto* legalRows = new QVBoxLayout(legal);
    legalRows->addWidget(link(Localization::string("Privacy Policy"), m_privacyURL, legal));
    legalRows->addWidget(link(Localization::string("Website Edition Terms"), termsURL(), legal));
    legalRows->addWidget(link(Localization::string("Download Latest Version"), downloadURL(), legal));
    auto* notice = new QLabel(ownershipNotice(), legal);
    notice->setObjectName(QStringLiteral("aboutOwnership"));
    notice->setFont(TextStyles::caption());
    TextStyles::setSecondary(notice);
    legalRows->addWidget(notice);
    layout->addWidget(legal);
    // Takes up the spare height, so the boxes stay together at the top.
    layout->addStretch(1);
}

QVariantMap MacAboutSettings::mainBundleInfo()
{
    QVariantMap info;
    if (const QString v = QStringLiteral(OSTRABEL_VERSION); !v.isEmpty())
        info.insert(kShortVersionKey, v);
    if (const QString build = QStringLiteral(OSTRABEL_BUILD_NUMBER); !build.isEmpty())
        info.insert(kBuildKey, build);
    return info;
}

QString MacAboutSettings::version(const QVariantMap& info)
{
    return textOrDash(info, kShortVersionKey) + QStringLiteral(" (") + textOrDash(info, kBuildKey) + u')';
}

QUrl MacAboutSettings::feedbackURL(const QString& name)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(QStringLiteral(OSTRABEL_SUPPORT_EMAIL));
    QUrlQuery query;
    // Spaces become %20 once link() encodes the URL fully: "Notes" gives the subject
    // "Notes%20for%20macOS%20Feedback".
    query.addQueryItem(QStringLiteral("subject"), name + QStringLiteral(" for macOS Feedback"));
    url.setQuery(query);
    return url;
}

QUrl MacAboutSettings::supportURL()
{
    return QUrl(QStringLiteral(OSTRABEL_SUPPORT_URL));
}
QUrl MacAboutSettings::privacyPolicyURL()
{
    return QUrl(QStringLiteral(OSTRABEL_PRIVACY_URL));
}
QUrl MacAboutSettings::termsURL()
{
    return QUrl(QStringLiteral(OSTRABEL_TERMS_URL));
}
QUrl MacAboutSettings::downloadURL()
{
    return QUrl(QStringLiteral(OSTRABEL_DOWNLOAD_URL));
}

QString MacAboutSettings::ownershipNotice()
{
    // Chaining is harmless here, as the year inserted first is only digits and cannot add a place
    // marker.
    return QStringLiteral("\u00A9 %1 %2").arg(QDate::currentDate().year()).arg(QStringLiteral(OSTRABEL_OWNER));
}
