#pragma once

#include <QByteArray>
#include <QUrl>

// File names as this system has them: bytes, which need not be valid UTF-8. A QString cannot hold
// every such name (Qt replaces what does not decode), so a name given by the user travels as a file
// URL, whose percent-encoded path keeps every byte, and is opened from its bytes.
namespace LocalFiles {

// The file URL of `nativePath`, made absolute against the current folder and without "." and ".."
// steps, byte for byte.
QUrl fileURL(const QByteArray& nativePath);
// The name's bytes of a local file URL; empty for any other URL.
QByteArray nativePath(const QUrl& url);
// `nativePath` made absolute against the current folder, without empty, "." and ".." steps.
QByteArray absolutePath(const QByteArray& nativePath);

// How `openRegularFile` treats a symbolic link at the name.
enum class Links { follow, refuse };
// A descriptor (read-only, close-on-exec) of the regular file at `nativePath`, or -1 with errno
// set: a FIFO, a device, a folder (ENOTSUP) or, with `Links::refuse`, a link (ELOOP) is never read,
// and opening never waits for a writer.
int openRegularFile(const QByteArray& nativePath, Links links);

} // namespace LocalFiles
