// The connection log never blocks the server, even when nobody reads it.
#include "server/log_sink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using korvane::server::LogSink;

TEST(LogSink, APipeNobodyReadsDoesNotBlockAndIsCaughtUpLater)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    {
        LogSink sink(p[1], 256 * 1024);
        const QString line = "\r\n 12closed : 13 Dec 2026 04:46:21 from 127.0.0.1:46462";
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 50000; ++i) // about 3 MB, far past the pipe's 64 KiB
            sink.write(line);
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_LE(sink.pending(), 256 * 1024);
        EXPECT_GT(sink.dropped(), 0);

        // Once somebody reads, what waited comes out, with a note of the loss.
        ::fcntl(p[0], F_SETFL, O_NONBLOCK);
        QByteArray got;
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && (sink.pending() > 0 || !got.contains("dropped"))) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            char buf[65536];
            ssize_t n;
            while ((n = ::read(p[0], buf, sizeof buf)) > 0)
                got.append(buf, n);
        }
        EXPECT_EQ(sink.pending(), 0);
        EXPECT_TRUE(got.startsWith("\n 12closed : 13 Dec 2026 04:46:21 from 127.0.0.1:46462\n"));
        EXPECT_FALSE(got.contains('\r'));
        EXPECT_TRUE(got.contains("bytes of the log dropped")) << got.right(200).toStdString();
    }
    ::close(p[0]);
    ::close(p[1]);
}
