#include "Platform/LocalFiles.h"

#include <QFile>
#include <QList>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LocalFiles {

QByteArray absolutePath(const QByteArray& nativePath)
{
    QByteArray joined = nativePath;
    if (!joined.startsWith('/')) {
        QByteArray folder(4096, '\0');
        while (::getcwd(folder.data(), static_cast<size_t>(folder.size())) == nullptr) {
            if (errno != ERANGE)
                return QByteArray();
            folder.resize(folder.size() * 2);
        }
        joined = QByteArray(folder.constData()) + '/' + joined;
    }
    QList<QByteArray> steps;
    for (const QByteArray& step : joined.split('/')) {
        if (step.isEmpty() || step == ".")
            continue;
        if (step == "..") {
            if (!steps.isEmpty())
                steps.removeLast();
            continue;
        }
        steps.append(step);
    }
    QByteArray cleaned;
    for (const QByteArray& step : steps)
        cleaned += '/' + step;
    return cleaned.isEmpty() ? QByteArray("/") : cleaned;
}

QUrl fileURL(const QByteArray& nativePath)
{
    const QByteArray absolute = absolutePath(nativePath);
    // A name that decodes gets the URL Qt makes of it, so that it equals the URLs of a drop or a
    // dialog; only the other names need their bytes percent-encoded.
    const QString text = QFile::decodeName(absolute);
    if (QFile::encodeName(text) == absolute)
        return QUrl::fromLocalFile(text);
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(QString::fromLatin1(absolute.toPercentEncoding("/")), QUrl::TolerantMode);
    return url;
}

QByteArray nativePath(const QUrl& url)
{
    if (!url.isLocalFile())
        return QByteArray();
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // A file URL naming a host is a network share: the system spells it "//host/path".
    if (!url.host().isEmpty())
        return "//" + url.host().toUtf8() + path;
    return path;
}

int openRegularFile(const QByteArray& nativePath, Links links)
{
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::refuse)
        flags |= O_NOFOLLOW;
    const int fd = ::open(nativePath.constData(), flags);
    if (fd < 0)
        return -1;
    struct stat status { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        errno = ENOTSUP;
        return -1;
    }
    // Reads of a regular file never wait; blocking mode is what the callers' readers expect.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace LocalFiles
