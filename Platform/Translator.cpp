#include "Platform/Translator.h"

#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>

namespace {

// How often a waiting translation looks at its cancellation, and how long one string may
// take before the child process is given up.
constexpr int kPollMilliseconds = 50;
constexpr auto kChildProcessLimit = std::chrono::seconds(60);


class ApertiumSession final : public TranslationSession {
public:
    ApertiumSession(QString program, QString mode, CancellationToken cancellation)
        : m_program(std::move(program)), m_mode(std::move(mode)), m_cancellation(std::move(cancellation))
    {
    }

    std::optional<QString> translate(const QString& text) override
    {
        if (m_mode.isEmpty() || m_cancellation.isCancelled())
            return std::nullopt;
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(m_program, {QStringLiteral("-u"), m_mode});
        if (!process.waitForStarted())
            return std::nullopt;
        process.write(text.toUtf8());
        process.closeWriteChannel();
        const auto deadline = std::chrono::steady_clock::now() + kChildProcessLimit;
        while (!process.waitForFinished(kPollMilliseconds)) {
            if (process.state() == QProcess::NotRunning)
                break;
            if (m_cancellation.isCancelled() || std::chrono::steady_clock::now() > deadline) {
                process.kill();
                process.waitForFinished();
                return std::nullopt;
            }
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        QString translation = QString::fromUtf8(process.readAllStandardOutput());
        // Apertium ends its output with the line break it was given, or adds one.
        if (!text.endsWith(QLatin1Char('\n')) && translation.endsWith(QLatin1Char('\n')))
            translation.chop(1);
        return translation;
    }

private:
    QString m_program;
    QString m_mode;  // empty when no installed pair fits
    CancellationToken m_cancellation;
};

}  // namespace

std::shared_ptr<Translator> Translator::system()
{
    return std::make_shared<ApertiumTranslator>();
}

ApertiumTranslator::ApertiumTranslator(QString program) : m_program(std::move(program)) {}

QStringList ApertiumTranslator::installedPairs() const
{
    if (QStandardPaths::findExecutable(m_program).isEmpty())
        return {};
    QProcess process;
    process.start(m_program, {QStringLiteral("-l")});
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

bool ApertiumTranslator::isAvailable() const
{
    return !installedPairs().isEmpty();
}

QString ApertiumTranslator::apertiumLanguageCode(const QString& isoCode)
{
    if (isoCode.isEmpty())
        return {};
    const QLocale::Language language = QLocale::codeToLanguage(isoCode);
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return {};
    return QLocale::languageToCode(language, QLocale::ISO639Part3);
}

std::shared_ptr<TranslationSession> ApertiumTranslator::makeSession(const QString& sourceLanguage,
                                                                    const std::optional<QString>& targetLanguage,
                                                                    CancellationToken cancellation) const
{
    const QString source = apertiumLanguageCode(sourceLanguage);
    const QString target = targetLanguage ? apertiumLanguageCode(*targetLanguage) : QString();
    QString mode;
    if (!source.isEmpty()) {
        // Only a pair that Apertium lists is ever passed to it.
        for (const QString& pair : installedPairs()) {
            const bool fromSource = pair.startsWith(source + QLatin1Char('-'));
            if (fromSource && (target.isEmpty() ? true : pair == source + QLatin1Char('-') + target)) {
                mode = pair;
                break;
            }
        }
    }
    return std::make_shared<ApertiumSession>(m_program, mode, std::move(cancellation));
}
