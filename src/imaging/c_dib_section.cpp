#include "imaging/c_dib_section.h"

#include "imaging/user_message.h"

#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <vector>

namespace korvane::imaging {

namespace {

// Larger than any camera frame; keeps width x height x 3 far from overflow.
constexpr int kMaxSide = 16384;

// Round to nearest, halves to even, without a library call: adding and
// removing 1.5 x 2^52 leaves the default IEEE rounding to do the work. Valid
// for |v| < 2^51, far beyond the 0 ... 255 range used here.
inline int round_half_even(double v)
{
    constexpr double magic = 6755399441055744.0;
    return static_cast<int>((v + magic) - magic);
}

inline uchar clamp_byte(int v)
{
    return static_cast<uchar>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace

bool cDIBSection::Create(int width, int height)
{
    ClearUp();
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return false;
    const qsizetype size = qsizetype((width * 3 + 3) & ~3) * height;
    try {
        m_bits = QByteArray(size, '\0');
    } catch (const std::bad_alloc&) {
        m_bits.clear();
        return false;
    }
    m_width = width;
    m_height = height;
    return true;
}

bool cDIBSection::CreateFromFrame(const Frame& frame)
{
    ClearUp();
    if (!frame.isValid() || frame.pitch != Frame::pitchFor(frame.width) || frame.width > kMaxSide
        || frame.height > kMaxSide)
        return false;
    m_width = frame.width;
    m_height = frame.height;
    m_bits = frame.bytes;
    if (m_bits.size() > qsizetype(BytesPerScanLine()) * m_height)
        m_bits.truncate(qsizetype(BytesPerScanLine()) * m_height);
    return true;
}

Frame cDIBSection::toFrame(qint64 timestampMs) const
{
    Frame f;
    f.width = m_width;
    f.height = m_height;
    f.pitch = BytesPerScanLine();
    f.bytes = m_bits;
    f.timestampMs = timestampMs;
    return f;
}

uchar* cDIBSection::DIBSectionBitsPtr()
{
    if (isEmpty())
        return nullptr;
    return reinterpret_cast<uchar*>(m_bits.data());
}

void cDIBSection::RandomiseBits(bool grey)
{
    if (isEmpty())
        return;
    std::mt19937 generator(static_cast<unsigned>(QTime::currentTime().msecsSinceStartOfDay() / 1000));
    std::uniform_real_distribution<double> random(0.0, 1.0);
    uchar* bits = DIBSectionBitsPtr();
    const int pitch = BytesPerScanLine();
    const int xEnd = (m_width - 1) * 3;
    if (!grey) {
        for (int x = 0; x <= xEnd; x += 3) {
            for (int y = 0; y < m_height; ++y) {
                uchar* p = bits + qsizetype(y) * pitch + x;
                p[0] = 0;
                p[1] = clamp_byte(round_half_even(random(generator) * 255));
                p[2] = clamp_byte(round_half_even(random(generator) * 255));
            }
        }
    } else {
        for (int y = 0; y < m_height; ++y) {
            uchar* row = bits + qsizetype(y) * pitch;
            for (int x = 0; x <= xEnd; x += 3) {
                const uchar v = clamp_byte(round_half_even(random(generator) * 255));
                row[x] = row[x + 1] = row[x + 2] = v;
            }
        }
    }
}

void cDIBSection::ClearUp()
{
    m_width = 0;
    m_height = 0;
    m_bits = QByteArray();
}

std::optional<cDIBSection> cDIBSection::Resample(int newHeight, int newWidth) const
{
    if (isEmpty())
        return std::nullopt;
    cDIBSection target;
    if (!target.Create(newWidth, newHeight))
        return std::nullopt;
    if (newWidth == m_width && newHeight == m_height) {
        target.m_bits = m_bits;
        return target;
    }

    // The scales are single precision; dividing by the target size (not the
    // size - 1) keeps every sample strictly inside the source.
    const float xScale = float(m_width - 1) / float(newWidth);
    const float yScale = float(m_height - 1) / float(newHeight);

    // Per column: byte offsets of the two neighbours and the weight. The
    // second neighbour is held inside the picture even where single-precision
    // rounding or a one-pixel-wide source would push it past the edge.
    const auto columns = static_cast<size_t>(newWidth);
    std::vector<int> off0(columns), off1(columns);
    std::vector<double> xWeight(columns);
    for (int x = 0; x < newWidth; ++x) {
        const double xS = double(x) * xScale;
        int xI = static_cast<int>(std::floor(xS));
        xWeight[size_t(x)] = xS - xI;
        xI = std::clamp(xI, 0, m_width - 1);
        off0[size_t(x)] = xI * 3;
        off1[size_t(x)] = std::min(xI + 1, m_width - 1) * 3;
    }

    const int srcPitch = BytesPerScanLine();
    const int dstPitch = target.BytesPerScanLine();
    const uchar* src = bits();
    uchar* dst = target.DIBSectionBitsPtr();
    for (int y = 0; y < newHeight; ++y) {
        const double yS = double(y) * yScale;
        int yI = static_cast<int>(std::floor(yS));
        const double yD = yS - yI;
        yI = std::clamp(yI, 0, m_height - 1);
        const uchar* row0 = src + qsizetype(yI) * srcPitch;
        const uchar* row1 = src + qsizetype(std::min(yI + 1, m_height - 1)) * srcPitch;
        uchar* out = dst + qsizetype(y) * dstPitch;
        for (int x = 0; x < newWidth; ++x) {
            const int o0 = off0[size_t(x)];
            const int o1 = off1[size_t(x)];
            const double xD = xWeight[size_t(x)];
            for (int c = 0; c < 3; ++c) {
                const int top = round_half_even((1 - yD) * row0[o0 + c] + yD * row1[o0 + c]);
                const int bottom = round_half_even((1 - yD) * row0[o1 + c] + yD * row1[o1 + c]);
                out[x * 3 + c] = clamp_byte(round_half_even((1 - xD) * top + xD * bottom));
            }
        }
    }
    return target;
}

} // namespace korvane::imaging
