#pragma once

#include <QByteArray>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Watches a FIFO for a reader (a name that is no FIFO is not watched). Opening a FIFO to read waits until someone opens
// it to write; the watch opens the writing end whenever a reader waits, so that code which should never read the FIFO
// gets an end of file instead of hanging the test, and the test can tell that it happened.
class FifoWatch {
public:
    explicit FifoWatch(QByteArray path)
        : m_path(std::move(path))
        , m_thread([this] { watch(); })
    {
    }
    ~FifoWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    bool readerCame() const { return m_readerCame; }

private:
    void watch()
    {
        while (!m_stop) {
            struct stat status { };
            if (::lstat(m_path.constData(), &status) != 0 || !S_ISFIFO(status.st_mode)) {
                ::usleep(1000);
                continue;
            }
            // Succeeds only while a reader has the FIFO open.
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                m_readerCame = true;
                ::close(fd);
            }
            ::usleep(1000);
        }
    }

    QByteArray m_path;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_readerCame { false };
    std::thread m_thread;
};
