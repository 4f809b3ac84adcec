#pragma once

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

// An immutable byte buffer shared between copies. Copying a record never copies the bytes.
// A blob may also be lazy: the store hands out blobs that know their size and digest and read
// their bytes only when someone asks for them. Equality is equality of content.
class Blob {
public:
    using Loader = std::function<QByteArray()>;

    Blob(); // empty
    explicit Blob(QByteArray bytes);

    // A blob whose bytes come from `loader` on first use. `sha256` is the digest of those bytes.
    static Blob lazy(qint64 size, QByteArray sha256, Loader loader);

    qint64 size() const;
    bool isEmpty() const { return size() == 0; }
    QByteArray bytes() const; // loads a lazy blob once; safe from any thread
    QByteArray sha256() const; // computed on first use when not known
    std::optional<QByteArray> knownSha256() const; // without loading or hashing
    bool isLoaded() const;

    friend bool operator==(const Blob& a, const Blob& b);

    // Consistent with ==; depends on the size only so that hashing never loads bytes.
    std::size_t hash() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

inline std::size_t qHash(const Blob& blob, std::size_t seed = 0)
{
    return blob.hash() ^ seed;
}
