// The per-connection rules, without a socket.
#include "server/connection.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvane::server;

namespace {

Connection::Intake feed(Connection& c, const std::string& bytes, qint64 now = 0)
{
    return c.receive(bytes.data(), bytes.size(), now);
}

} // namespace

TEST(Connection, RequestArrivingInPieces)
{
    Connection c(7, 3, 1, "127.0.0.1:4000", 0);
    EXPECT_TRUE(c.idle());
    EXPECT_EQ(feed(c, "POST /f HTTP/1.0\r\nContent-Le"), Connection::Intake::Waiting);
    EXPECT_EQ(feed(c, "ngth: 5\r\n\r\nna"), Connection::Intake::Waiting);
    EXPECT_EQ(feed(c, "me=xGET / HTTP/1.0\r\n\r\n"), Connection::Intake::Request);
    EXPECT_TRUE(c.handled());
    EXPECT_FALSE(c.idle());
    // The request ends where its body ends; the rest is not a new request.
    EXPECT_EQ(c.takeRequest(), "POST /f HTTP/1.0\r\nContent-Length: 5\r\n\r\nname=");
    EXPECT_LT(c.bufferCapacity(), 16u) << "the receive buffer is given back";
    EXPECT_EQ(feed(c, "more"), Connection::Intake::Ignored);
    EXPECT_EQ(c.buffered(), 0u);
}

TEST(Connection, RefusalsAndTheirBuffers)
{
    const struct { const char* what; std::string bytes; Connection::Intake intake; } rows[] = {
        {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 random bytes here..", 36),
         Connection::Intake::NotHttp},
        {"announced body too large", "POST / HTTP/1.0\r\nContent-Length: 200000\r\n\r\n", Connection::Intake::TooLarge},
        {"endless header", "GET /" + std::string(kReceiveLimit + 10, 'a'), Connection::Intake::TooLarge},
    };
    for (const auto& r : rows) {
        Connection c(1, 3, 1, "p", 0);
        EXPECT_EQ(feed(c, r.bytes), r.intake) << r.what;
        EXPECT_TRUE(c.handled()) << r.what;
        EXPECT_LT(c.bufferCapacity(), 16u) << r.what;
    }
}

TEST(Connection, AnUnfinishedBodyCostsWhatItAnnouncedNoMore)
{
    Connection c(1, 3, 1, "p", 0);
    const std::string head = "POST /f HTTP/1.0\r\nContent-Length: 99000\r\n\r\n";
    EXPECT_EQ(feed(c, head), Connection::Intake::Waiting);
    const std::string chunk(16384, 'a');
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(feed(c, chunk), Connection::Intake::Waiting);
    EXPECT_LE(c.bufferCapacity(), head.size() + 99000);
    // A peer that goes on sending past the limit cannot grow the buffer.
    Connection d(2, 4, 2, "p", 0);
    feed(d, "GET /");
    for (int i = 0; i < 20 && !d.handled(); ++i)
        feed(d, chunk);
    EXPECT_TRUE(d.handled());
    EXPECT_LT(d.bufferCapacity(), 16u);
}

TEST(Connection, Expiry)
{
    const ConnectionLimits limits{1000, 5000, 3000};
    using E = Connection::Expiry;
    {
        Connection c(1, 3, 1, "p", 0);
        EXPECT_EQ(c.expiry(1000, limits), E::None);
        EXPECT_EQ(c.expiry(1001, limits), E::Idle);
        // A byte now and then keeps it from being idle, but the request must
        // be whole within twice the idle limit.
        feed(c, "G", 900);
        feed(c, "E", 1800);
        EXPECT_EQ(c.expiry(1900, limits), E::None);
        EXPECT_EQ(c.expiry(2001, limits), E::SlowRequest);
    }
    {
        Connection c(1, 3, 1, "p", 0);
        feed(c, "GET / HTTP/1.0\r\n\r\n", 100);
        c.Emettre({"x", nullptr, 0});
        EXPECT_EQ(c.expiry(5100, limits), E::None);
        EXPECT_EQ(c.expiry(5101, limits), E::Stalled);
        // Bytes the peer sends after its request do not count as progress.
        feed(c, "junk", 5000);
        EXPECT_EQ(c.expiry(5101, limits), E::Stalled);
        c.touch(5000);
        EXPECT_EQ(c.expiry(5101, limits), E::None);
    }
    {
        Connection c(1, 3, 1, "p", 0);
        feed(c, "GET / HTTP/1.0\r\n\r\n", 0);
        c.waitForPage(200);
        EXPECT_FALSE(c.finished());
        EXPECT_EQ(c.expiry(3200, limits), E::None);
        EXPECT_EQ(c.expiry(3201, limits), E::PageLate);
        c.pageArrived(3100);
        EXPECT_TRUE(c.finished());
        EXPECT_EQ(c.expiry(3201, limits), E::None);
    }
}

TEST(Connection, SendsAreCountedDown)
{
    Connection c(1, 3, 1, "p", 0);
    feed(c, "GET / HTTP/1.0\r\n\r\n");
    c.Emettre({"a", nullptr, 0});
    c.Emettre({"b", nullptr, 0});
    EXPECT_EQ(c.pending(), 2);
    EXPECT_EQ(c.front().head, "a");
    c.headPos = 1;
    c.sendCompleted();
    EXPECT_EQ(c.pending(), 1);
    EXPECT_EQ(c.headPos, 0);
    EXPECT_EQ(c.front().head, "b");
    EXPECT_FALSE(c.finished());
    c.sendCompleted();
    EXPECT_TRUE(c.finished());
}

// A viewer that always has a part waiting behind the one going out: parts go
// in order, none is lost or sent twice, and a part that went out lets go of
// its file at once (a stream's parts share one memory file each).
TEST(Connection, AQueueThatNeverEmptiesKeepsItsOrderAndLetsGoOfSentFiles)
{
    Connection c(1, -1, 1, "p", 0);
    c.startStream();
    c.offerFrame(QByteArray("0"));
    std::shared_ptr<OpenFile> previous;
    for (int i = 1; i <= 50; ++i) {
        const auto file = std::make_shared<OpenFile>(-1);
        c.offerFrame(Reply{QByteArray::number(i), file, 0});
        ASSERT_EQ(c.pending(), 2) << i;
        ASSERT_EQ(c.front().head, QByteArray::number(i - 1));
        c.sendCompleted();
        ASSERT_EQ(c.front().head, QByteArray::number(i));
        if (previous)
            EXPECT_EQ(previous.use_count(), 1) << "part " << i - 1 << " went out but its file is still held";
        previous = file;
    }
    c.sendCompleted();
    EXPECT_FALSE(c.hasOutput());
    EXPECT_EQ(c.framesSent(), 50);
}
