#ifndef QARN_TEST_CAPTURE_H
#define QARN_TEST_CAPTURE_H

/* Captures what the test process writes to standard output or standard error, at the level
 * of the file descriptor, so that stdio, iostreams and plain write() from C and C++ code are
 * all caught.
 *
 *     qarn_test_capture err(STDERR_FILENO);
 *     ...
 *     EXPECT_EQ(err.finish(), "expected text");
 *
 * The descriptor is process-wide: while a capture runs, other threads' output to it is
 * captured too. Switching uses dup2(), so no write is lost or sent to a closed descriptor
 * however threads race with it. Captures of the same descriptor nest (the inner one ends
 * first); stdout and stderr can be captured at the same time. */

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <iostream>
#include <string>

class qarn_test_capture
{
  public:
    explicit qarn_test_capture(int fd) : m_fd(fd)
    {
        flush_all();
        m_file = memfd_create("qarn_test_capture", MFD_CLOEXEC);
        m_saved = m_file >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
        if (m_saved >= 0)
        {
            dup2(m_file, fd);
        }
    }
    ~qarn_test_capture()
    {
        finish();
    }
    qarn_test_capture(const qarn_test_capture &) = delete;
    qarn_test_capture &operator=(const qarn_test_capture &) = delete;

    /* False when the descriptor could not be redirected; the output then goes where it did. */
    bool capturing() const
    {
        return m_saved >= 0;
    }

    /* Ends the capture and returns everything written during it; later calls return the
     * same text. */
    const std::string &finish()
    {
        if (m_saved >= 0)
        {
            flush_all();
            dup2(m_saved, m_fd);
            close(m_saved);
            m_saved = -1;
            char chunk[4096];
            off_t at = 0;
            ssize_t got;
            while ((got = pread(m_file, chunk, sizeof(chunk), at)) > 0 || (got < 0 && errno == EINTR))
            {
                if (got > 0)
                {
                    m_text.append(chunk, (size_t)got);
                    at += got;
                }
            }
        }
        if (m_file >= 0)
        {
            close(m_file);
            m_file = -1;
        }
        return m_text;
    }

  private:
    static void flush_all()
    {
        std::cout.flush();
        std::cerr.flush();
        fflush(nullptr);
    }

    int m_fd;
    int m_file = -1;
    int m_saved = -1;
    std::string m_text;
};

#endif
