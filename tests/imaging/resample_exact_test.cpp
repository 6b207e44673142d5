// The faster Resample must give the very bytes the first one gave: pictures
// already published, and tests elsewhere, were made with it. The first
// version is kept here, unchanged, as the reference.

#include "imaging/c_dib_section.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using korvane::imaging::cDIBSection;

namespace {

inline int reference_round_half_even(double v)
{
    // Adding and then subtracting the large constant leaves v rounded to an integer in the current
    // rounding mode, by default to nearest with ties to even: 2.5 gives 2 and 3.5 gives 4. This
    // holds only while v is far smaller than the constant, as the byte blends here are.
    constexpr double magic = 6755399441055744.0;
    return static_cast<int>((v + magic) - magic);
}

inline uchar reference_clamp_byte(int v)
{
    return static_cast<uchar>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The Resample loop as it was first written, with doubles and three rounded
// blends per byte.
QByteArray reference_resample(const cDIBSection& source, int newHeight, int newWidth)
{
    const int width = source.Width();
    const int height = source.Height();
    // Output rows are padded to a multiple of 4 bytes: a width of 55 gives 165 bytes, rounded up
    // to 168.
    const int dstPitch = (newWidth * 3 + 3) & ~3;
    QByteArray out(qsizetype(dstPitch) * newHeight, '\0');
    // When the size is unchanged, the source bytes come back as they are, padding included, with
    // no blending.
    if (newWidth == width && newHeight == height)
        return source.bytes();

    // The scales use width - 1 over the new width, so samples never pass the last source column:
    // 640 to 320 gives 639 / 320, about 1.997. The float scale and the double positions below are
    // both part of the reference, and changing either would change bytes.
    const float xScale = float(width - 1) / float(newWidth);
    const float yScale = float(height - 1) / float(newHeight);
    const auto columns = static_cast<size_t>(newWidth);
    std::vector<int> off0(columns), off1(columns);
    std::vector<double> xWeight(columns);
    for (int x = 0; x < newWidth; ++x) {
        const double xS = double(x) * xScale;
        int xI = static_cast<int>(std::floor(xS));
        // The weight is taken before clamping, so it stays the fraction of the unclamped position.
        xWeight[size_t(x)] = xS - xI;
        xI = std::clamp(xI, 0, width - 1);
        off0[size_t(x)] = xI * 3;
        // The right neighbour is clamped to the last column, so a one-column source blends its
        // column with itself.
        off1[size_t(x)] = std::min(xI + 1, width - 1) * 3;
    }

    const int srcPitch = source.BytesPerScanLine();
    const uchar* src = source.bits();
    auto* dst = reinterpret_cast<uchar*>(out.data());
    for (int y = 0; y < newHeight; ++y) {
        const double yS = double(y) * yScale;
        int yI = static_cast<int>(std::floor(yS));
        const double yD = yS - yI;
        yI = std::clamp(yI, 0, height - 1);
        const uchar* row0 = src + qsizetype(yI) * srcPitch;
        const uchar* row1 = src + qsizetype(std::min(yI + 1, height - 1)) * srcPitch;
        uchar* line = dst + qsizetype(y) * dstPitch;
        for (int x = 0; x < newWidth; ++x) {
            const int o0 = off0[size_t(x)];
            const int o1 = off1[size_t(x)];
            const double xD = xWeight[size_t(x)];
            for (int c = 0; c < 3; ++c) {
                // Each channel is blended vertically twice, in column o0 and in column o1, with
                // each result rounded; then those two are blended horizontally and rounded a third
                // time. Example: weights of one half on 100 and 101 give 100.5, which rounds to
                // 100.
                const int top = reference_round_half_even((1 - yD) * row0[o0 + c] + yD * row1[o0 + c]);
                const int bottom = reference_round_half_even((1 - yD) * row0[o1 + c] + yD * row1[o1 + c]);
                line[x * 3 + c] = reference_clamp_byte(reference_round_half_even((1 - xD) * top + xD * bottom));
            }
        }
    }
    return out;
}

enum class Fill {
    Noise,    // every byte, padding included, from the whole 0 ... 255 range
    Extremes, // only 0 and 255: the largest steps between neighbours
    Steps,    // small even/odd steps, where halves meet ties most often
};

cDIBSection picture(int width, int height, Fill fill, unsigned seed)
{
    cDIBSection p;
    if (!p.Create(width, height))
        return p;
    std::mt19937 random(seed);
    uchar* bits = p.DIBSectionBitsPtr();
    // bytes() covers the row padding too, so the source padding gets values from the fill as well.
    for (qsizetype i = 0; i < p.bytes().size(); ++i) {
        const unsigned r = random();
        switch (fill) {
        case Fill::Noise:
            bits[i] = uchar(r);
            break;
        case Fill::Extremes:
            bits[i] = (r & 1) ? 255 : 0;
            break;
        case Fill::Steps:
            bits[i] = uchar(100 + (r % 4));
            break;
        }
    }
    return p;
}

struct Case {
    int width, height, newWidth, newHeight;
    const char* what;
};

// The table mixes the camera and thumbnail sizes with edge cases: sides of 1, odd widths that need
// padded rows, scale 0.5 where weights are exactly one half, and tiny scales whose weights use
// many bits.
const Case kCases[] = {
    {640, 480, 320, 240, "the live image from a 640 x 480 camera"},
    {640, 480, 55, 41, "the thumbnail from a 640 x 480 camera"},
    {640, 480, 160, 120, "a quarter"},
    {160, 120, 320, 240, "a 160 x 120 camera enlarged to the live size"},
    {160, 120, 55, 41, "the thumbnail from a 160 x 120 camera"},
    {1280, 720, 320, 180, "a wide camera fitted by width"},
    {480, 640, 180, 240, "a tall camera fitted by height"},
    {320, 240, 640, 480, "doubled"},
    {7, 5, 3, 2, "odd widths down"},
    {101, 33, 37, 17, "odd widths down, pitch padded"},
    {33, 17, 101, 50, "odd widths up"},
    {3, 2, 4, 3, "half-way samples (scale 0.5)"},
    {100, 3, 10, 3, "same height, scale 9.9"},
    {64, 48, 64, 24, "same width, rows halved"},
    {64, 48, 32, 48, "same height, columns halved"},
    {1, 9, 1, 4, "one column, fewer rows"},
    {1, 9, 5, 9, "one column widened"},
    {1, 1, 5, 3, "one pixel enlarged"},
    {9, 1, 4, 1, "one row, fewer columns"},
    {9, 1, 20, 3, "one row enlarged"},
    {5, 7, 1, 1, "down to one pixel"},
    {2, 2, 4096, 2, "tiny scale (weights with many bits)"},
    {2, 3, 3, 4093, "tiny scale downwards"},
    {641, 479, 319, 241, "odd sizes both ways"},
};

using korvane::imaging::ResampleLoop;

// Run with each loop: the fastest the processor has, the SSE2 one and the
// one-byte-at-a-time one.
class ResampleExact : public ::testing::TestWithParam<ResampleLoop> {
protected:
    // setResampleLoop chooses the loop for every later Resample call, so TearDown sets Best back
    // for the tests that run afterwards.
    void SetUp() override { korvane::imaging::setResampleLoop(GetParam()); }
    void TearDown() override { korvane::imaging::setResampleLoop(ResampleLoop::Best); }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(EveryLoop, ResampleExact,
                         ::testing::Values(ResampleLoop::Best, ResampleLoop::Sse2, ResampleLoop::Scalar),
                         [](const auto& info) {
                             switch (info.param) {
                             case ResampleLoop::Best:
                                 return "Best";
                             case ResampleLoop::Sse2:
                                 return "Sse2";
                             case ResampleLoop::Scalar:
                                 return "Scalar";
                             }
                             // Reached only for a value outside the three named ones.
                             return "Unknown";
                         });

TEST_P(ResampleExact, EveryByteIsTheFirstVersionsOnATableOfSizes)
{
    // The seed rises with every case and fill, so each source differs and every run repeats the
    // same pictures.
    unsigned seed = 1;
    for (const Case& c : kCases) {
        for (Fill fill : {Fill::Noise, Fill::Extremes, Fill::Steps}) {
            const cDIBSection source = picture(c.width, c.height, fill, seed++);
            ASSERT_FALSE(source.isEmpty()) << c.what;
            const auto out = source.Resample(c.newHeight, c.newWidth);
            ASSERT_TRUE(out) << c.what;
            ASSERT_EQ(out->Width(), c.newWidth) << c.what;
            ASSERT_EQ(out->Height(), c.newHeight) << c.what;
            const QByteArray expected = reference_resample(source, c.newHeight, c.newWidth);
            ASSERT_EQ(out->bytes().size(), expected.size()) << c.what;
            // Find the first differing byte, so that a failure says where.
            const auto* a = reinterpret_cast<const uchar*>(out->bytes().constData());
            const auto* b = reinterpret_cast<const uchar*>(expected.constData());
            // std::mismatch returns the end of the output when all bytes agree; the message below
            // dereferences it, but gtest builds the streamed text only when the expectation fails.
            const auto mismatch = std::mismatch(a, a + expected.size(), b);
            EXPECT_EQ(mismatch.first, a + expected.size())
                << c.what << " (" << c.width << "x" << c.height << " -> " << c.newWidth << "x" << c.newHeight
                << ", fill " << int(fill) << "): byte " << (mismatch.first - a) << " is "
                << int(*mismatch.first) << ", was " << int(*mismatch.second);
        }
    }
}

TEST_P(ResampleExact, ManyRandomSizesGiveTheFirstVersionsBytes)
{
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> side(1, 90);
    // 300 pairs of sizes from 1 to 90 on each side, drawn from a fixed seed so that a failure can
    // be reproduced; each picture is seeded with its index.
    for (int i = 0; i < 300; ++i) {
        const int w = side(random), h = side(random), nw = side(random), nh = side(random);
        const cDIBSection source = picture(w, h, Fill::Noise, unsigned(i));
        const auto out = source.Resample(nh, nw);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->bytes(), reference_resample(source, nh, nw))
            << w << "x" << h << " -> " << nw << "x" << nh;
    }
}
