/*
 * Checks what the about pane shows and links to. The static functions for version, links and
 * ownership notice are called directly, while the description and version labels are looked up by
 * object name in a constructed pane, so renaming those labels breaks the lookup.
 */
#include "Shared/macOS/MacAboutSettings.h"
#include "tests/support/EditorFixtures.h"

#include <QDate>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

TEST(MacAboutSettings, VersionReplacesMissingOrNonTextValuesWithADash)
{
    const QString shortKey = QStringLiteral("CFBundleShortVersionString");
    const QString buildKey = QStringLiteral("CFBundleVersion");
    EXPECT_EQ(MacAboutSettings::version({ { shortKey, QStringLiteral("1.4") }, { buildKey, QStringLiteral("27") } }),
        QStringLiteral("1.4 (27)"));
    EXPECT_EQ(MacAboutSettings::version({ { shortKey, QStringLiteral("1.4") } }), QStringLiteral("1.4 (\u2014)"));
    // The number 14 could be converted to text, yet it counts as missing: a value has to be stored
    // as text to be shown.
    EXPECT_EQ(MacAboutSettings::version({ { shortKey, 14 }, { buildKey, QStringLiteral("27") } }),
        QStringLiteral("\u2014 (27)"));
    EXPECT_EQ(MacAboutSettings::version(QVariantMap()), QStringLiteral("\u2014 (\u2014)"));
    // The build settings give both.
    EXPECT_FALSE(MacAboutSettings::version().contains(QChar(0x2014)));
}

TEST(MacAboutSettings, FeedbackLinkCarriesTheEncodedSubjectAndPagesAreValid)
{
    const QUrl url = MacAboutSettings::feedbackURL(QStringLiteral("Ostrabel"));
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    // The suffix is compared in fully encoded form, where spaces must appear as %20. The recipient
    // is left open here and just has to be present, as the path of the mailto link.
    EXPECT_TRUE(url.toString(QUrl::FullyEncoded).endsWith(QStringLiteral("?subject=Ostrabel%20for%20macOS%20Feedback")))
        << url.toString(QUrl::FullyEncoded).toStdString();
    EXPECT_FALSE(url.path().isEmpty());
    for (const QUrl& page : { MacAboutSettings::supportURL(), MacAboutSettings::privacyPolicyURL(),
             MacAboutSettings::termsURL(), MacAboutSettings::downloadURL() })
        EXPECT_TRUE(page.isValid() && page.scheme() == QStringLiteral("https")) << page.toString().toStdString();
    // The year is taken from the clock, so the expected prefix moves on with the calendar and no
    // fixed year has to be updated.
    EXPECT_TRUE(
        MacAboutSettings::ownershipNotice().startsWith(QStringLiteral("\u00A9 %1 ").arg(QDate::currentDate().year())));
}

TEST(MacAboutSettings, DescriptionComesFromTheOstrabelTable)
{
    MacAboutSettings pane(QStringLiteral("Ostrabel"), QStringLiteral("ostrabel.about.description"),
        QStringLiteral("Ostrabel"), MacAboutSettings::privacyPolicyURL());
    const QString description = pane.findChild<QLabel*>(QStringLiteral("aboutDescription"))->text();
    EXPECT_TRUE(description.startsWith(QStringLiteral("Ostrabel turns photos"))) << description.toStdString();
    // A key without an entry in the table comes back as the label's text, which makes a missing
    // translation visible in the pane.
    MacAboutSettings missing(QStringLiteral("Ostrabel"), QStringLiteral("ostrabel.about.nothing_here"),
        QStringLiteral("Ostrabel"), MacAboutSettings::privacyPolicyURL());
    EXPECT_EQ(missing.findChild<QLabel*>(QStringLiteral("aboutDescription"))->text(),
        QStringLiteral("ostrabel.about.nothing_here"));
    EXPECT_TRUE(pane.findChild<QLabel*>(QStringLiteral("aboutVersion"))->text().startsWith(QStringLiteral("Version ")));
}

} // namespace
