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

// What the log writes of a text: each CR LF becomes LF, a CR alone stays,
// text beyond ASCII is written in UTF-8.
TEST(LogSink, WritesLinesWithUnixEnds)
{
    const struct {
        const char* text; // UTF-8
        const char* written;
    } rows[] = {
        {"\r\n /a/b.txt\r\n 3openned : now from 127.0.0.1:5\r\n 3closed : now", "\n /a/b.txt\n 3openned : now from 127.0.0.1:5\n 3closed : now"},
        {"a\rb\r", "a\rb\r"},
        {"\r\r\n\n\r", "\r\n\n\r"},
        {"", ""},
        {"\r\n /Menu 1/caf\xc3\xa9.txt\r\n", "\n /Menu 1/caf\xc3\xa9.txt\n"},
        {"\xe2\x82\xac\r\r\n", "\xe2\x82\xac\r\n"},
        {"0123456\r\n89abcdef\r\n0123456789\xe2\x82\xac" "abcdef\r\n", "0123456\n89abcdef\n0123456789\xe2\x82\xac" "abcdef\n"},
        {"0123456\r", "0123456\r"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        {
            LogSink sink(p[1], 1024);
            sink.write("[");
            sink.write(QString::fromUtf8(row.text));
            sink.write("]");
        } // written out as it goes
        ::close(p[1]);
        QByteArray got;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(p[0], buf, sizeof buf)) > 0)
            got.append(buf, n);
        ::close(p[0]);
        EXPECT_EQ(got, QByteArray("[") + row.written + "]");
    }
}
