/*
 * Gives tests a language recogniser and a translator with fixed answers, and lets them read
 * afterwards what was asked. makeSession logs the language pair and the cancellation token, then
 * hands out a Session that points back at its translator and logs each text there. The logs of
 * each object sit behind its own mutex, so a test can read them while sessions work on another
 * thread.
 */
#pragma once

#include "Platform/LanguageRecognizer.h"
#include "Platform/Translator.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>

// A language recogniser that names one fixed language (or none) and keeps the texts it was given.
class ScriptedLanguageRecognizer final : public LanguageRecognizer {
public:
    explicit ScriptedLanguageRecognizer(std::optional<QString> language)
        : m_language(std::move(language))
    {
    }

    std::optional<QString> dominantLanguage(const QString& text) const override
    {
        QMutexLocker lock(&m_mutex);
        m_texts.append(text);
        return m_language;
    }

    QStringList texts() const
    {
        QMutexLocker lock(&m_mutex);
        return m_texts;
    }

private:
    std::optional<QString> m_language;
    mutable QMutex m_mutex;
    mutable QStringList m_texts;
};

// A translator that writes "<target>:" before every text, fails the texts it is told to fail,
// and can instead wait until its session is cancelled.
class ScriptedTranslator final : public Translator {
public:
    bool available = true;
    QSet<QString> failingTexts;
    // Read once per translate call: clearing it does not release a call that is already waiting,
    // which ends when its own token is cancelled. It is atomic so that a test can set it while
    // sessions run.
    std::atomic<bool> waitsForCancellation = false;

    bool isAvailable() const override { return available; }

    std::shared_ptr<TranslationSession> makeSession(const QString& sourceLanguage,
        const std::optional<QString>& targetLanguage, CancellationToken cancellation) const override
    {
        {
            QMutexLocker lock(&m_mutex);
            // Logged as "de>en", or as "de>?" when no target language was given.
            m_sessions.append(sourceLanguage + QLatin1Char('>') + targetLanguage.value_or(QStringLiteral("?")));
            m_cancellation = cancellation;
        }
        return std::make_shared<Session>(this, targetLanguage.value_or(QString()), cancellation);
    }

    QStringList sessions() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sessions;
    }
    QStringList translatedTexts() const
    {
        QMutexLocker lock(&m_mutex);
        return m_texts;
    }
    CancellationToken lastCancellation() const
    {
        QMutexLocker lock(&m_mutex);
        return m_cancellation;
    }

private:
    class Session final : public TranslationSession {
    public:
        Session(const ScriptedTranslator* owner, QString target, CancellationToken cancellation)
            : m_owner(owner)
            , m_target(std::move(target))
            , m_cancellation(std::move(cancellation))
        {
        }

        std::optional<QString> translate(const QString& text) override
        {
            {
                // The text is logged before any waiting or failing, so a test can tell that a call
                // has begun. The lock ends with this block; held through the wait below, it would
                // block translatedTexts().
                QMutexLocker lock(&m_owner->m_mutex);
                m_owner->m_texts.append(text);
            }
            if (m_owner->waitsForCancellation) {
                while (!m_cancellation.isCancelled())
                    QThread::msleep(1);
                return std::nullopt;
            }
            if (m_owner->failingTexts.contains(text))
                return std::nullopt;
            return m_target + QLatin1Char(':') + text;
        }

    private:
        // Not owned: a shared session does not keep its translator alive, so the translator must
        // outlast it.
        const ScriptedTranslator* m_owner;
        QString m_target;
        CancellationToken m_cancellation;
    };

    mutable QMutex m_mutex;
    mutable QStringList m_sessions;
    mutable QStringList m_texts;
    // The token of the latest session; makeSession overwrites the one before.
    mutable CancellationToken m_cancellation;
};
