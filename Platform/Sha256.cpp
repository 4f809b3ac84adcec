#include "Platform/Sha256.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

QByteArray sha256Digest(QByteArrayView bytes)
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), static_cast<std::size_t>(bytes.size()),
            reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(), nullptr)
            == 1
        && length == 32)
        return digest;
    // Same digest, computed by Qt, when the crypto library cannot give one.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}
