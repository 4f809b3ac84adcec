/*
 * Translates text by running Apertium as a child process and reading its standard output. The
 * translator matches the requested languages against the pairs Apertium lists and hands the chosen
 * one to a session as its mode. Every translation of the session goes through run, which starts a
 * process of its own, feeds it the text, and polls for cancellation and a time limit; checked then
 * turns a blank result into a failure. Failures come back as an absent value, not as exceptions.
 */
#include "Platform/Translator.h"

#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <chrono>

namespace {

// How often a waiting translation looks at its cancellation, and how long one run may take
// before the child process is given up.
constexpr int kPollMilliseconds = 50;
constexpr auto kChildProcessLimit = std::chrono::seconds(60);

// The user's environment under a locale that every machine has, whatever the user's own.
QProcessEnvironment translatorEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // keys() returns a separate list, so removing entries inside the loop does not disturb the
    // iteration.
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QLatin1String("LC_")))
            environment.remove(name);
    }
    // LC_ALL outranks LANG and the other LC_ variables. It has to be inserted after the loop,
    // which would remove it again.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return environment;
}

// A translation that gave no words for a text that has some did not happen.
std::optional<QString> checked(const QString& text, QString translation)
{
    // Blank input may give blank output: "  " to "" succeeds, while "Hello" to "\n" is a failure.
    if (translation.trimmed().isEmpty() && !text.trimmed().isEmpty())
        return std::nullopt;
    return translation;
}

class ApertiumSession final : public TranslationSession {
public:
    ApertiumSession(QString program, QString mode, CancellationToken cancellation)
        : m_program(std::move(program))
        , m_mode(std::move(mode))
        , m_cancellation(std::move(cancellation))
    {
    }

    std::optional<QString> translate(const QString& text) override
    {
        const std::optional<QString> translation = run(text);
        if (!translation)
            return std::nullopt;
        return checked(text, *translation);
    }

    QList<std::optional<QString>> translateAll(const QStringList& texts) override
    {
        QList<std::optional<QString>> translations;
        // A single text needs no separator, and an empty list gives an empty list without starting
        // a process.
        if (texts.size() <= 1) {
            for (const QString& text : texts)
                translations.append(translate(text));
            return translations;
        }
        const QString separator = ApertiumTranslator::separator();
        const std::optional<QString> joined = run(texts.join(separator));
        // A failed joined run fails every text; nothing is retried singly, so a timeout is not
        // paid again for each text.
        if (!joined) {
            for (qsizetype i = 0; i < texts.size(); ++i)
                translations.append(std::nullopt);
            return translations;
        }
        const QStringList parts = joined->split(separator);
        // Three texts are joined by two separators and must split into three parts. If one text
        // contains the separator, four parts come back and could no longer be matched to their
        // texts.
        if (parts.size() != texts.size()) {
            // A text that held the separator itself, or a translator that changed it: one by one.
            return TranslationSession::translateAll(texts);
        }
        // Each part is judged alone, so one blank part fails only its own entry.
        for (qsizetype i = 0; i < texts.size(); ++i)
            translations.append(checked(texts[i], parts[i]));
        return translations;
    }

private:
    // Apertium's output for `text`, or nothing when it did not run to its end.
    std::optional<QString> run(const QString& text)
    {
        // An empty mode fails here before any process starts. Checking the token here also makes
        // the remaining texts of a one-by-one pass fail quickly after a cancellation.
        if (m_mode.isEmpty() || m_cancellation.isCancelled())
            return std::nullopt;
        QProcess process;
        // Keeps what Apertium writes to standard error out of the translation.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setProcessEnvironment(translatorEnvironment());
        process.start(m_program, { QStringLiteral("-u"), m_mode });
        if (!process.waitForStarted())
            return std::nullopt;
        process.write(text.toUtf8());
        // write() only queues the bytes; the waiting below sends them. Closing the channel gives
        // Apertium its end of input, without which it would go on waiting for more text.
        process.closeWriteChannel();
        const auto deadline = std::chrono::steady_clock::now() + kChildProcessLimit;
        // waitForFinished also returns false when the process is no longer running, not only after
        // 50 ms, hence the state check inside the loop.
        while (!process.waitForFinished(kPollMilliseconds)) {
            if (process.state() == QProcess::NotRunning)
                break;
            if (m_cancellation.isCancelled() || std::chrono::steady_clock::now() > deadline) {
                process.kill();
                // kill() does not wait for the process to end, so this does, before the QProcess
                // is destroyed.
                process.waitForFinished();
                return std::nullopt;
            }
        }
        // A zero exit code does not prove that there is a translation; the callers still test the
        // text with checked.
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        // At most one line break is taken off: "Hi" giving "Hola\n" becomes "Hola", while "Hi\n"
        // keeps its ending.
        QString translation = QString::fromUtf8(process.readAllStandardOutput());
        // Apertium ends its output with the line break it was given, or adds one.
        if (!text.endsWith(QLatin1Char('\n')) && translation.endsWith(QLatin1Char('\n')))
            translation.chop(1);
        return translation;
    }

    QString m_program;
    QString m_mode; // empty when no installed pair fits
    CancellationToken m_cancellation;
};

} // namespace

// Gives one entry per text, in order, with a failed text leaving an absent entry. ApertiumSession
// falls back to this when a joined run cannot be split.
QList<std::optional<QString>> TranslationSession::translateAll(const QStringList& texts)
{
    QList<std::optional<QString>> translations;
    translations.reserve(texts.size());
    for (const QString& text : texts)
        translations.append(translate(text));
    return translations;
}

std::shared_ptr<Translator> Translator::system()
{
    return std::make_shared<ApertiumTranslator>();
}

ApertiumTranslator::ApertiumTranslator(QString program)
    : m_program(std::move(program))
{
}

// Runs Apertium anew on each call and blocks for up to ten seconds; nothing is cached. A missing
// program, a timeout and a failed run all give an empty list.
QStringList ApertiumTranslator::installedPairs() const
{
    if (QStandardPaths::findExecutable(m_program).isEmpty())
        return {};
    QProcess process;
    process.setProcessEnvironment(translatorEnvironment());
    process.start(m_program, { QStringLiteral("-l") });
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    QStringList pairs;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString pair = line.trimmed();
        if (!pair.isEmpty())
            pairs.append(pair);
    }
    return pairs;
}

// Apertium without any language pair counts as unavailable. Each call costs a run of the program.
bool ApertiumTranslator::isAvailable() const
{
    return !installedPairs().isEmpty();
}

// Goes through QLocale's language, so "es" and "spa" both give "spa".
QString ApertiumTranslator::apertiumLanguageCode(const QString& isoCode)
{
    if (isoCode.isEmpty())
        return {};
    const QLocale::Language language = QLocale::codeToLanguage(isoCode);
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return {};
    return QLocale::languageToCode(language, QLocale::ISO639Part3);
}

std::shared_ptr<TranslationSession> ApertiumTranslator::makeSession(
    const QString& sourceLanguage, const std::optional<QString>& targetLanguage, CancellationToken cancellation) const
{
    const QString source = apertiumLanguageCode(sourceLanguage);
    const QString target = targetLanguage ? apertiumLanguageCode(*targetLanguage) : QString();
    QString mode;
    if (!source.isEmpty()) {
        // Only a pair that Apertium lists is ever passed to it.
        for (const QString& pair : installedPairs()) {
            // The hyphen makes the whole source code match, not just the start of a longer one.
            // Without a target the first listed pair wins: for "eng", a list of "eng-cat",
            // "eng-spa" gives "eng-cat".
            const bool fromSource = pair.startsWith(source + QLatin1Char('-'));
            if (fromSource && (target.isEmpty() ? true : pair == source + QLatin1Char('-') + target)) {
                mode = pair;
                break;
            }
        }
    }
    // The session is created even when no pair fitted; its empty mode then makes each translation
    // fail.
    return std::make_shared<ApertiumSession>(m_program, mode, std::move(cancellation));
}
