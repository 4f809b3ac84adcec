#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// One piece of text that Tesseract read: its UTF-8 text, its confidence from 0 to 1 and its box in
// the pixels of the image it was given (origin at the top left).
struct TesseractFragment {
    QString text;
    double confidence = 0;
    QRect box;
};

// What one fragment is: a whole text line, or a phrase (a line cut wherever the gap between two
// words is wide, so that a price far right of its name comes as a fragment of its own).
enum class TesseractFragmentUnit { line, phrase };

// Settings of one page read that can change between reads of the same engine.
struct TesseractReadOptions {
    int pageSegMode = 6; // Tesseract's page segmentation mode
    int sourceResolution = 300; // pixels per inch given to Tesseract for the image
    bool invertedTextCheck = true; // also read each line inverted when it reads badly
    int thresholdingMethod = 0; // 0 global (Otsu), 1 local adaptive, 2 Sauvola
    TesseractFragmentUnit unit = TesseractFragmentUnit::phrase;
    double phraseGap = 2.0; // a gap wider than this many average character widths cuts a phrase
    // Fragments whose text is lower than this many pixels are dropped. The text's height is the
    // size of its line (ascenders to descenders), not the tighter box of the ink, so that a line of
    // capitals and digits counts as tall as its font.
    double minimumFragmentHeight = 0;
};

// Maps language identifiers ("en-US", "de-DE", "zh-Hans", …) to the traineddata installed here.
namespace TesseractLanguages {

// The folder that holds the traineddata files, or empty when none is found.
QString dataPath();
// Tesseract's code for a language identifier ("eng", "chi_sim", …), or empty when there is none.
QString code(const QString& identifier);
bool isInstalled(const QString& code);
// The installed languages of `identifiers` in their order, without repeats, joined with "+";
// "eng" when none is installed or no identifiers are given.
QString forIdentifiers(const std::optional<QStringList>& identifiers);

} // namespace TesseractLanguages

// One initialised Tesseract instance for one language set. Not thread-safe: one read at a time.
class TesseractEngine {
public:
    // Initialises Tesseract for `languages` ("eng+deu"); `dictionaries` loads the word lists that
    // correct words with the language model. Throws std::runtime_error when initialisation fails.
    TesseractEngine(const QString& languages, bool dictionaries);
    ~TesseractEngine();
    TesseractEngine(const TesseractEngine&) = delete;
    TesseractEngine& operator=(const TesseractEngine&) = delete;

    const QString& languages() const;
    bool dictionaries() const;

    // Reads an 8-bit grey image. `cancelled` is polled while Tesseract works; when it answers true
    // the read stops and the result is absent.
    std::optional<QList<TesseractFragment>> read(
        const QImage& grey, const TesseractReadOptions& options, const std::function<bool()>& cancelled);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Keeps idle initialised engines for reuse, keyed by language set and dictionaries, so that a
// page does not pay Tesseract's initialisation again. An engine is lent to one read at a time.
class TesseractEnginePool {
public:
    class Lease {
    public:
        Lease(TesseractEnginePool* pool, std::unique_ptr<TesseractEngine> engine);
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        TesseractEngine& operator*() const { return *m_engine; }
        TesseractEngine* operator->() const { return m_engine.get(); }

    private:
        TesseractEnginePool* m_pool;
        std::unique_ptr<TesseractEngine> m_engine;
    };

    explicit TesseractEnginePool(int maximumIdle);
    ~TesseractEnginePool();

    static TesseractEnginePool& shared();

    // An idle engine for the key, or a new one. Throws what TesseractEngine's constructor throws.
    Lease acquire(const QString& languages, bool dictionaries);
    int idleCount() const;

private:
    void giveBack(std::unique_ptr<TesseractEngine> engine);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
