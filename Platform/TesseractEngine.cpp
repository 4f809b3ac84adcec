/*
 * Reads text from grey images with Tesseract and keeps loaded engines for reuse, since loading the
 * models is costly. Language identifiers are first turned into a model string such as "eng+deu",
 * which together with the dictionary setting identifies an engine. A caller acquires a lease from
 * the pool, reads with its engine, and the lease's destructor hands the engine back. A read
 * applies its options, runs the recogniser with a cancel callback, then walks the words and groups
 * them into line or phrase fragments. An engine holds the state of the current read, so it serves
 * one read at a time.
 */
#include "Platform/TesseractEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <vector>

namespace {

// Tesseract allocates its result texts with new[], so they must be released with delete[].
struct TextDeleter {
    void operator()(char* text) const { delete[] text; }
};
using TesseractText = std::unique_ptr<char, TextDeleter>;

QString takeText(char* raw)
{
    const TesseractText text(raw);
    return text ? QString::fromUtf8(text.get()).trimmed() : QString();
}

double unitConfidence(float tesseractConfidence)
{
    // Tesseract reports percent: 87 becomes 0.87, and anything outside 0 to 100 is clamped.
    return std::clamp(static_cast<double>(tesseractConfidence) / 100.0, 0.0, 1.0);
}

// Everything Tesseract should stay quiet about or never do on its own.
const std::vector<std::string> kQuietVariableNames = { "debug_file" };
// Matched to the names by index, so both lists must keep the same length and order.
const std::vector<std::string> kQuietVariableValues = { "/dev/null" };

} // namespace

namespace TesseractLanguages {

QString dataPath()
{
    // Worked out once per process: a changed environment variable or models installed in a new
    // folder are not noticed until a restart.
    static const QString path = [] {
        QStringList candidates;
        const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
        // The variable may name the data folder itself or its parent, so both are tried, ahead of
        // the system folders.
        if (!prefix.isEmpty())
            candidates << prefix << prefix + QStringLiteral("/tessdata");
        candidates << QStringLiteral("/usr/share/tesseract-ocr/5/tessdata")
                   << QStringLiteral("/usr/share/tesseract-ocr/4.00/tessdata") << QStringLiteral("/usr/share/tessdata")
                   << QStringLiteral("/usr/local/share/tessdata");
        // A folder with the English model wins over an earlier one without it, because English is
        // what forIdentifiers() falls back to.
        for (const QString& candidate : candidates) {
            if (QFileInfo::exists(candidate + QStringLiteral("/eng.traineddata")))
                return QDir(candidate).absolutePath();
        }
        for (const QString& candidate : candidates) {
            if (!QDir(candidate).entryList({ QStringLiteral("*.traineddata") }, QDir::Files).isEmpty())
                return QDir(candidate).absolutePath();
        }
        // With no models anywhere the path is empty: isInstalled() is then false for every code,
        // and the engine passes Tesseract a null path.
        return QString();
    }();
    return path;
}

// Maps a locale identifier to the name of a Tesseract model: "de_AT" gives "deu", "zh-TW" gives
// "chi_tra" and plain "zh" gives "chi_sim". An empty or unknown identifier gives an empty text,
// which isInstalled() rejects.
QString code(const QString& identifier)
{
    const QString trimmed = identifier.trimmed();
    if (trimmed.isEmpty())
        return QString();
    const QStringList parts = QString(trimmed).replace(QLatin1Char('_'), QLatin1Char('-')).split(QLatin1Char('-'));
    const QString language = parts.first().toLower();
    if (language == QLatin1String("zh")) {
        // Traditional script by name, or by the regions that write it.
        for (const QString& part : parts.mid(1)) {
            const QString p = part.toLower();
            if (p == QLatin1String("hant") || p == QLatin1String("tw") || p == QLatin1String("hk")
                || p == QLatin1String("mo"))
                return QStringLiteral("chi_tra");
        }
        return QStringLiteral("chi_sim");
    }
    const QLocale::Language qtLanguage
        = QLocale::codeToLanguage(language, QLocale::ISO639Part1 | QLocale::ISO639Part2 | QLocale::ISO639Part3);
    if (qtLanguage == QLocale::AnyLanguage || qtLanguage == QLocale::C)
        return QString();
    // Qt tells the two written forms of Norwegian apart and would give each a code of its own;
    // both use the one model "nor".
    if (qtLanguage == QLocale::NorwegianBokmal || qtLanguage == QLocale::NorwegianNynorsk)
        return QStringLiteral("nor");
    return QLocale::languageToCode(qtLanguage, QLocale::ISO639Part2T);
}

bool isInstalled(const QString& code)
{
    const QString path = dataPath();
    return !code.isEmpty() && !path.isEmpty()
        && QFileInfo::exists(path + QLatin1Char('/') + code + QStringLiteral(".traineddata"));
}

// The script a language is written in, by its identifier ("zh-Hans" gives simplified Han).
QLocale::Script scriptOf(const QString& identifier)
{
    return QLocale(QString(identifier).replace(QLatin1Char('_'), QLatin1Char('-'))).script();
}

QString forIdentifiers(const std::optional<QStringList>& identifiers)
{
    QStringList codes;
    std::optional<QLocale::Script> firstScript;
    if (identifiers) {
        for (const QString& identifier : *identifiers) {
            const QString c = code(identifier);
            // Different identifiers can share a model: "en-US" and "en-GB" both give "eng", which
            // is listed once.
            if (!isInstalled(c) || codes.contains(c))
                continue;
            // Tesseract reads a page in several languages by running every model on every word, which
            // made mixed-script sets (eng+chi_sim) about 2.4 times slower on receipts in the first
            // language, with no gain and with Latin dashes read as Han characters. Only languages
            // written in the script of the first one join it.
            const QLocale::Script script = scriptOf(identifier);
            // The script is set by the first language that is installed, not the first listed.
            // With all three models present, "en", "zh-Hans", "de" gives "eng+deu".
            if (firstScript && script != *firstScript)
                continue;
            firstScript = script;
            codes << c;
        }
    }
    // The fallback is not checked for being installed; if it is missing, the engine's constructor
    // throws.
    if (codes.isEmpty())
        return QStringLiteral("eng");
    return codes.join(QLatin1Char('+'));
}

} // namespace TesseractLanguages

// ---------------------------------------------------------------------------------------------

struct TesseractEngine::Impl {
    QString languages;
    bool dictionaries = true;
    tesseract::TessBaseAPI api;
};

TesseractEngine::TesseractEngine(const QString& languages, bool dictionaries)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->languages = languages;
    m_impl->dictionaries = dictionaries;

    // These go to Init() and not to SetVariable() because the word lists are loaded during
    // initialisation, when it is too late to switch them off afterwards.
    std::vector<std::string> names = kQuietVariableNames;
    std::vector<std::string> values = kQuietVariableValues;
    if (!dictionaries) {
        // Without the word lists the recogniser reads characters as they look, uncorrected. The
        // line recogniser loads its own lists only with the beam search over its ratings matrix.
        for (const char* name : { "lstm_use_matrix", "load_system_dawg", "load_freq_dawg", "load_unambig_dawg",
                 "load_punc_dawg", "load_number_dawg", "load_bigram_dawg" }) {
            names.emplace_back(name);
            values.emplace_back("0");
        }
    }
    const QByteArray path = TesseractLanguages::dataPath().toLocal8Bit();
    const QByteArray lang = languages.toUtf8();
    // The closing false lets Init() set debug variables too, which "debug_file" needs.
    const int status = m_impl->api.Init(path.isEmpty() ? nullptr : path.constData(), lang.constData(),
        tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false);
    if (status != 0)
        throw std::runtime_error("Tesseract could not load the languages " + lang.toStdString() + ".");
}

TesseractEngine::~TesseractEngine()
{
    m_impl->api.End();
}

const QString& TesseractEngine::languages() const
{
    return m_impl->languages;
}
bool TesseractEngine::dictionaries() const
{
    return m_impl->dictionaries;
}

namespace {

struct CancelContext {
    // Points to the caller's function, so it is valid only while read() runs.
    const std::function<bool()>* cancelled;
};

bool cancelRead(void* data, int)
{
    const auto* context = static_cast<const CancelContext*>(data);
    // An empty function means the read cannot be cancelled; calling it would throw.
    return context->cancelled && *context->cancelled && (*context->cancelled)();
}

struct Word {
    QString text;
    double confidence;
    QRect box;
};

void appendLine(QList<TesseractFragment>& out, const QList<Word>& words, const QRect& lineBox, double textHeight,
    const TesseractReadOptions& options)
{
    // There are no words yet when the first line begins, and lines below the minimum height are
    // dropped whole.
    if (words.isEmpty() || textHeight < options.minimumFragmentHeight)
        return;
    auto addFragment = [&](int first, int last, const QRect& box) {
        QStringList texts;
        double confidence = 0;
        for (int i = first; i <= last; ++i) {
            texts << words[i].text;
            confidence += words[i].confidence;
        }
        // The confidence is the plain mean over the words, whatever their length.
        out.append({ texts.join(QLatin1Char(' ')), confidence / (last - first + 1), box });
    };
    if (options.unit == TesseractFragmentUnit::line) {
        addFragment(0, words.size() - 1, lineBox);
        return;
    }
    // A wide gap is measured in the line's average character width, so that one blank between
    // two words never cuts, whatever the font.
    int characters = 0;
    int inked = 0;
    for (const Word& word : words) {
        // Counted in code points, so a character stored as a surrogate pair counts once.
        characters += static_cast<int>(word.text.toUcs4().size());
        inked += word.box.width();
    }
    const double characterWidth = characters > 0 ? static_cast<double>(inked) / characters : lineBox.height();
    // Two words of 5 characters, each 50 pixels wide, give 10 pixels per character; with a
    // phraseGap of 3, a gap of 30 still joins them and 31 cuts.
    const double widest = options.phraseGap * characterWidth;
    int first = 0;
    QRect box = words[0].box;
    for (int i = 1; i < words.size(); ++i) {
        // QRect's right edge is the last pixel inside, so touching words have a gap of 1 and
        // overlapping ones 0 or less.
        const int gap = words[i].box.left() - words[i - 1].box.right();
        if (gap > widest) {
            addFragment(first, i - 1, box);
            first = i;
            box = words[i].box;
        } else {
            box = box.united(words[i].box);
        }
    }
    // No gap follows the last phrase, so it is added here.
    addFragment(first, words.size() - 1, box);
}

} // namespace

// Gives no value when cancelled, an empty list when no words were found, and throws when
// recognition fails. The image must be 8-bit grey.
std::optional<QList<TesseractFragment>> TesseractEngine::read(
    const QImage& grey, const TesseractReadOptions& options, const std::function<bool()>& cancelled)
{
    Q_ASSERT(grey.format() == QImage::Format_Grayscale8);
    tesseract::TessBaseAPI& api = m_impl->api;
    // Every option is set on each read, because a pooled engine still carries the settings of its
    // previous one.
    api.SetPageSegMode(static_cast<tesseract::PageSegMode>(options.pageSegMode));
    api.SetVariable("tessedit_do_invert", options.invertedTextCheck ? "1" : "0");
    api.SetVariable("thresholding_method", QByteArray::number(options.thresholdingMethod).constData());
    // QImage pads its rows to 4 bytes, so the row length is passed separately: 101 pixels take 104
    // bytes.
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, static_cast<int>(grey.bytesPerLine()));
    // Must follow SetImage(), as the resolution belongs to the image just set.
    api.SetSourceResolution(options.sourceResolution);

    CancelContext context { &cancelled };
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancelRead;
    monitor.cancel_this = &context;
    const int status = api.Recognize(&monitor);
    // Asked before the status is looked at, so that a cancelled read is not reported as a failure.
    // A cancel that arrives after the last callback also discards the finished result.
    if (cancelled && cancelled()) {
        // Drops the image and results but keeps the models loaded, so the engine can be used
        // again.
        api.Clear();
        return std::nullopt;
    }
    if (status != 0) {
        api.Clear();
        throw std::runtime_error("Tesseract could not read the image.");
    }

    QList<TesseractFragment> fragments;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
        QList<Word> words;
        QRect lineBox;
        double textHeight = 0;
        do {
            // A new line first flushes the words of the one before it.
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                appendLine(fragments, words, lineBox, textHeight, options);
                words.clear();
                int l = 0, t = 0, r = 0, b = 0;
                it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b);
                // Tesseract's right and bottom lie just outside the box, QRect's just inside: 10
                // to 60 becomes 10 to 59, 50 pixels wide.
                lineBox = QRect(QPoint(l, t), QPoint(r - 1, b - 1));
                float rowHeight = 0, descenders = 0, ascenders = 0; // x-height plus ascenders and descenders
                textHeight = lineBox.height();
                it->RowAttributes(&rowHeight, &descenders, &ascenders);
                // A line of low letters has a low box, so the row's full height counts if larger:
                // a box of 14 in a row of 22 is measured as 22.
                textHeight = std::max(textHeight, static_cast<double>(rowHeight));
            }
            const QString text = takeText(it->GetUTF8Text(tesseract::RIL_WORD));
            // In this loop `continue` still runs Next(), and the line change above has already
            // been handled, so a blank first word does not lose its line.
            if (text.isEmpty())
                continue;
            int l = 0, t = 0, r = 0, b = 0;
            it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b);
            words.append({ text, unitConfidence(it->Confidence(tesseract::RIL_WORD)),
                QRect(QPoint(l, t), QPoint(r - 1, b - 1)) });
        } while (it->Next(tesseract::RIL_WORD));
        // The last line has no successor to flush it.
        appendLine(fragments, words, lineBox, textHeight, options);
    }
    // The iterator points into the engine's results and must go before they are cleared.
    it.reset();
    api.Clear();
    return fragments;
}

// ---------------------------------------------------------------------------------------------

struct TesseractEnginePool::Impl {
    // Limits idle engines only; any number may be on lease at once.
    int maximumIdle = 0;
    mutable QMutex mutex;
    std::deque<std::unique_ptr<TesseractEngine>> idle; // most recently returned last
};

TesseractEnginePool::Lease::Lease(TesseractEnginePool* pool, std::unique_ptr<TesseractEngine> engine)
    : m_pool(pool)
    , m_engine(std::move(engine))
{
}

// The moved-from lease is left without an engine, so its destructor returns nothing and the engine
// goes back once.
TesseractEnginePool::Lease::Lease(Lease&& other) noexcept
    : m_pool(other.m_pool)
    , m_engine(std::move(other.m_engine))
{
}

TesseractEnginePool::Lease::~Lease()
{
    if (m_pool && m_engine)
        m_pool->giveBack(std::move(m_engine));
}

TesseractEnginePool::TesseractEnginePool(int maximumIdle)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->maximumIdle = maximumIdle;
}

TesseractEnginePool::~TesseractEnginePool() = default;

TesseractEnginePool& TesseractEnginePool::shared()
{
    // Never destroyed: a read that its caller gave up on may still hand its engine back at exit.
    static auto* pool = new TesseractEnginePool(4);
    return *pool;
}

TesseractEnginePool::Lease TesseractEnginePool::acquire(const QString& languages, bool dictionaries)
{
    {
        QMutexLocker lock(&m_impl->mutex);
        auto& idle = m_impl->idle;
        // Searched from the back, so the most recently returned match is reused and older ones
        // drift to the front for eviction.
        for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
            if ((*it)->languages() == languages && (*it)->dictionaries() == dictionaries) {
                std::unique_ptr<TesseractEngine> engine = std::move(*it);
                // A reverse iterator's base() is one element past the one it refers to; stepping
                // on first makes it name the emptied slot itself.
                idle.erase(std::next(it).base());
                return Lease(this, std::move(engine));
            }
        }
    }
    // Built outside the lock, so that loading models does not block other callers; a load failure
    // passes to the caller.
    return Lease(this, std::make_unique<TesseractEngine>(languages, dictionaries));
}

int TesseractEnginePool::idleCount() const
{
    QMutexLocker lock(&m_impl->mutex);
    return static_cast<int>(m_impl->idle.size());
}

void TesseractEnginePool::giveBack(std::unique_ptr<TesseractEngine> engine)
{
    // Declared before the lock and therefore destroyed after it, so an engine is torn down without
    // holding the mutex, on the early return too.
    std::unique_ptr<TesseractEngine> evicted;
    QMutexLocker lock(&m_impl->mutex);
    if (m_impl->maximumIdle <= 0) {
        evicted = std::move(engine);
        return;
    }
    m_impl->idle.push_back(std::move(engine));
    // Each return adds one engine, so dropping one restores the limit: with a maximum of 4, a
    // fifth pushes out the longest idle.
    if (static_cast<int>(m_impl->idle.size()) > m_impl->maximumIdle) {
        evicted = std::move(m_impl->idle.front());
        m_impl->idle.pop_front();
    }
    lock.unlock();
}
