/*
 * Checks that encode_bmp and decode_bmp return the same 24-bit picture they were given, that a
 * negative height is read as a top-down file, and that decode_bmp and read_bmp_file refuse input
 * that is too short, cut off, 8-bit or absent.
 */
#include "imaging/bmp_file.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvane::imaging;

TEST(BmpFile, RoundTripAndRefusals)
{
    cDIBSection p;
    ASSERT_TRUE(p.Create(5, 3)); // 15 bytes a row, padded to 16
    p.RandomiseBits(false);
    const QByteArray bmp = encode_bmp(p);
    const std::optional<cDIBSection> back = decode_bmp(bmp);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Width(), 5);
    EXPECT_EQ(back->Height(), 3);
    EXPECT_EQ(back->bytes(), p.bytes());

    // A top-down file (negative height) ends up bottom row first.
    QByteArray topDown = bmp;
    const qint32 negative = -3;
    // Offset 22 is the height field of the BMP info header: 14 bytes of file header, then the
    // header size at 14 and the width at 18.
    std::memcpy(topDown.data() + 22, &negative, 4);
    const std::optional<cDIBSection> flipped = decode_bmp(topDown);
    ASSERT_TRUE(flipped);
    // Rows are 16 bytes apart, so the first row in memory after the flip (bytes 0 to 15) must
    // equal the original third row (bytes 32 to 47).
    EXPECT_EQ(flipped->bytes().mid(0, 16), p.bytes().mid(32, 16));

    EXPECT_FALSE(decode_bmp(QByteArray("BM")));
    EXPECT_FALSE(decode_bmp(bmp.left(bmp.size() - 1)));   // truncated pixels
    QByteArray eightBit = bmp;
    // Offset 28 is the bits-per-pixel field; only 24 is accepted.
    eightBit[28] = 8;
    EXPECT_FALSE(decode_bmp(eightBit));
    EXPECT_FALSE(read_bmp_file("/nonexistent/qelta.bmp"));
}
