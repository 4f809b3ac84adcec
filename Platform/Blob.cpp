/*
 * Keeps size, bytes, digest and loader in one block shared by a blob's copies, so a load or hash
 * made through one copy serves the others. The mutex guards bytes and digest, while size and
 * loader are set only during construction and read freely afterwards.
 */
#include "Platform/Blob.h"

#include "Platform/Sha256.h"

#include <mutex>

struct Blob::Shared {
    qint64 size = 0;
    Loader loader;
    mutable std::mutex mutex;
    mutable std::optional<QByteArray> bytes;
    mutable std::optional<QByteArray> digest;
};

Blob::Blob()
    : m_shared(std::make_shared<Shared>())
{
    m_shared->bytes = QByteArray();
}

Blob::Blob(QByteArray bytes)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->size = bytes.size();
    m_shared->bytes = std::move(bytes);
}

Blob Blob::lazy(qint64 size, QByteArray sha256, Loader loader)
{
    Blob blob;
    blob.m_shared->size = size;
    // The default constructor stored empty bytes; without this reset the loader would never run.
    blob.m_shared->bytes.reset();
    blob.m_shared->digest = std::move(sha256);
    blob.m_shared->loader = std::move(loader);
    return blob;
}

qint64 Blob::size() const
{
    return m_shared->size;
}

QByteArray Blob::bytes() const
{
    // Held while the loader runs, so concurrent callers wait for a single load. The loader must
    // not ask this same blob for its bytes or digest, because the mutex is not recursive.
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->bytes) {
        QByteArray loaded = m_shared->loader ? m_shared->loader() : QByteArray();
        m_shared->bytes = std::move(loaded);
    }
    return *m_shared->bytes;
}

QByteArray Blob::sha256() const
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->digest)
            return *m_shared->digest;
    }
    // Runs unlocked because bytes() takes the same mutex. Two threads may both hash, with the same
    // result.
    const QByteArray digest = sha256Digest(bytes());
    std::lock_guard lock(m_shared->mutex);
    m_shared->digest = digest;
    return digest;
}

std::optional<QByteArray> Blob::knownSha256() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->digest;
}

bool Blob::isLoaded() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->bytes.has_value();
}

bool operator==(const Blob& a, const Blob& b)
{
    if (a.m_shared == b.m_shared)
        return true;
    if (a.size() != b.size())
        return false;
    // A lazy blob always knows its digest: compare digests then, so that neither side has to
    // read its bytes from the store.
    if (a.knownSha256() || b.knownSha256())
        return a.sha256() == b.sha256();
    return a.bytes() == b.bytes();
}

std::size_t Blob::hash() const
{
    return std::hash<qint64> {}(size());
}
