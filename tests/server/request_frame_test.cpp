/*
 * Checks parse_frame against a table of raw inputs. Each row gives the bytes received so far, the
 * verdict expected and how many bytes the first request spans. That size is 0 whenever the verdict
 * is not Complete.
 */
#include "server/request_frame.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvane::server;

TEST(ParseFrame, Table)
{
    // One byte past kReceiveLimit, so a request whose headers never end is refused as TooLarge
    // instead of staying Incomplete.
    const std::string big(kReceiveLimit + 1, 'a');
    // Sizes count the header block with its blank line plus the Content-Length body. The POST with
    // its body is 18 + 20 + 2 header bytes and 5 of body, 45 in all. Bytes after the body are left
    // out, as in the 41-byte row: 18 + 19 + 2 + 2.
    const struct { const char* what; std::string in; FrameStatus status; std::size_t size; } rows[] = {
        {"empty", "", FrameStatus::Incomplete, 0},
        {"request line only", "GET / HTTP/1.0\r\n", FrameStatus::Incomplete, 0},
        {"complete GET", "GET / HTTP/1.0\r\nHost: a\r\n\r\n", FrameStatus::Complete, 27},
        {"bare line feeds", "GET / HTTP/1.0\n\n", FrameStatus::Complete, 16},
        {"POST waiting for its body", "POST /f HTTP/1.0\r\nContent-Length: 10\r\n\r\nname=", FrameStatus::Incomplete, 0},
        {"POST with its body", "POST /f HTTP/1.0\r\ncontent-length:  5\r\n\r\nname=", FrameStatus::Complete, 45},
        {"bytes after the body are not part of it", "POST /f HTTP/1.0\r\nContent-Length: 2\r\n\r\nabGET",
         FrameStatus::Complete, 41},
        {"body announced past the limit", "POST / HTTP/1.0\r\nContent-Length: 200000\r\n\r\n", FrameStatus::TooLarge, 0},
        {"huge length", "POST / HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n", FrameStatus::TooLarge, 0},
        {"headers past the limit", "GET /" + big, FrameStatus::TooLarge, 0},
        {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 random bytes here..", 36),
         FrameStatus::NotHttp, 0},
        {"short garbage with a blank line", "xyz\r\n\r\n", FrameStatus::NotHttp, 0},
        {"get only inside the path still counts", "HEAD /budget HTTP/1.0\r\n\r\n", FrameStatus::Complete, 25},
    };
    for (const auto& r : rows) {
        const Frame f = parse_frame(r.in);
        EXPECT_EQ(f.status, r.status) << r.what;
        EXPECT_EQ(f.size, r.size) << r.what;
    }
}
