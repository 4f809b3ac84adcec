#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The SHA-256 digest of `bytes`, 32 bytes. Uses the CPU's hashing instructions where it has them.
QByteArray sha256Digest(QByteArrayView bytes);
