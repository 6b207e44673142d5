#include "imaging/c_dib_section.h"

#include "imaging/user_message.h"

#include <QTime>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

// Where a target column or row samples the source: the first of its two
// neighbours and the weight of the second. The scale is single precision and
// the position is computed in double, exactly as the pictures have always
// been made: this is what keeps the output identical.
struct Sample {
    int index;
    double weight;
};

Sample sample_at(int i, float scale, int sourceSize)
{
    const double s = double(i) * scale;
    const int whole = static_cast<int>(std::floor(s));
    return {std::clamp(whole, 0, sourceSize - 1), s - whole};
}

// What one target scan line is made from: two source lines and their
// weight, and per target pixel the offsets of its two neighbours in a line
// and the weight of the second.
struct Line {
    const uchar* row0;
    const uchar* row1;
    double rowWeight;
    int lineBytes; // the padded source line: a multiple of 4
    const int* offsets0;
    const int* offsets1;
    const double* weights;
    int newWidth;
};

// Why the loops below give the bytes of the first Resample (three rounded
// blends a byte, written as (1 - w) a + w b): with sides of at most 16384
// pixels the weights are multiples of 2^-37 at worst (a single-precision
// scale times a whole number) and the values have 8 bits, so every product
// and sum is exact in double. a + w (b - a) is therefore the same number as (1 - w) a + w b and
// rounds (half to even) the same way, and the blend of two source lines at a
// column is the same whichever target pixel asks for it. A weighted mean of
// bytes rounds to a byte, so nothing needs clamping.

// One byte at a time, for processors without the vector loops.
void resample_line_scalar(const Line& l, double*, uchar* out)
{
    auto blend = [](double a, double b, double w) { return double(round_half_even(a + w * (b - a))); };
    for (int x = 0; x < l.newWidth; ++x) {
        const int o0 = l.offsets0[x];
        const int o1 = l.offsets1[x];
        for (int c = 0; c < 3; ++c) {
            const double top = blend(l.row0[o0 + c], l.row1[o0 + c], l.rowWeight);
            const double bottom = blend(l.row0[o1 + c], l.row1[o1 + c], l.rowWeight);
            out[x * 3 + c] = uchar(blend(top, bottom, l.weights[x]));
        }
    }
}

#if defined(__x86_64__)
// The vector loops work in two passes: the two source lines are blended into
// `blend` (one double a byte, already rounded as the byte it stands for),
// then neighbouring pixels of `blend` are blended into the target line, a
// pixel's three channels and the next byte (a spare lane, computed and
// thrown away) at once.

// SSE2, which every x86-64 processor has: two doubles a register. Rounding
// adds and takes away 1.5 x 2^52, as round_half_even does.
void resample_line_sse2(const Line& l, double* blend, uchar* out)
{
    const __m128d magic = _mm_set1_pd(6755399441055744.0);
    const __m128d rowWeight = _mm_set1_pd(l.rowWeight);
    const __m128i zero = _mm_setzero_si128();
    auto lerp = [&](__m128d a, __m128d b, __m128d w) {
        return _mm_sub_pd(_mm_add_pd(_mm_add_pd(a, _mm_mul_pd(w, _mm_sub_pd(b, a))), magic), magic);
    };
    for (int i = 0; i < l.lineBytes; i += 4) {
        int a4, b4;
        std::memcpy(&a4, l.row0 + i, 4);
        std::memcpy(&b4, l.row1 + i, 4);
        const __m128i a = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a4), zero), zero);
        const __m128i b = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(b4), zero), zero);
        _mm_storeu_pd(blend + i, lerp(_mm_cvtepi32_pd(a), _mm_cvtepi32_pd(b), rowWeight));
        _mm_storeu_pd(blend + i + 2, lerp(_mm_cvtepi32_pd(_mm_shuffle_epi32(a, 0xEE)),
                                          _mm_cvtepi32_pd(_mm_shuffle_epi32(b, 0xEE)), rowWeight));
    }
    auto pixel = [&](int x) {
        const double* left = blend + l.offsets0[x];
        const double* right = blend + l.offsets1[x];
        const __m128d w = _mm_set1_pd(l.weights[x]);
        const __m128i low = _mm_cvttpd_epi32(lerp(_mm_loadu_pd(left), _mm_loadu_pd(right), w));
        const __m128i high = _mm_cvttpd_epi32(lerp(_mm_loadu_pd(left + 2), _mm_loadu_pd(right + 2), w));
        const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(low, high), zero);
        return _mm_cvtsi128_si32(_mm_packus_epi16(words, zero));
    };
    // Four bytes go out; the fourth is the next pixel's first and is
    // written again by it. The last pixel writes only its three.
    const int last = l.newWidth - 1;
    for (int x = 0; x < last; ++x) {
        const int bytes = pixel(x);
        std::memcpy(out + x * 3, &bytes, 4);
    }
    const int bytes = pixel(last);
    std::memcpy(out + last * 3, &bytes, 3);
}

// One target pixel of the AVX2 horizontal pass: its three bytes and the next
// one, in the four bytes of an int.
__attribute__((target("avx2"))) inline int blend_pixel_avx2(const Line& l, const double* blend, int x)
{
    const __m256d left = _mm256_loadu_pd(blend + l.offsets0[x]);
    const __m256d right = _mm256_loadu_pd(blend + l.offsets1[x]);
    const __m256d w = _mm256_broadcast_sd(l.weights + x);
    const __m256d v = _mm256_add_pd(left, _mm256_mul_pd(w, _mm256_sub_pd(right, left)));
    const __m256d rounded = _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // Bytes 0, 4, 8 and 12 of the four 32-bit lanes to the low four bytes.
    const __m128i pack = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    return _mm_cvtsi128_si32(_mm_shuffle_epi8(_mm256_cvttpd_epi32(rounded), pack));
}

// AVX2: four doubles a register.
__attribute__((target("avx2"))) void resample_line_avx2(const Line& l, double* blend, uchar* out)
{
    const __m256d rowWeight = _mm256_set1_pd(l.rowWeight);
    for (int i = 0; i < l.lineBytes; i += 4) {
        int a4, b4;
        std::memcpy(&a4, l.row0 + i, 4);
        std::memcpy(&b4, l.row1 + i, 4);
        const __m256d a = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(a4)));
        const __m256d b = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(b4)));
        const __m256d v = _mm256_add_pd(a, _mm256_mul_pd(rowWeight, _mm256_sub_pd(b, a)));
        _mm256_storeu_pd(blend + i, _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    }
    const int last = l.newWidth - 1;
    for (int x = 0; x < last; ++x) {
        const int bytes = blend_pixel_avx2(l, blend, x);
        std::memcpy(out + x * 3, &bytes, 4);
    }
    const int bytes = blend_pixel_avx2(l, blend, last);
    std::memcpy(out + last * 3, &bytes, 3);
}
#endif

std::atomic<ResampleLoop> g_loop{ResampleLoop::Best};

using LineFunction = void (*)(const Line&, double*, uchar*);

LineFunction line_function()
{
    const ResampleLoop wanted = g_loop.load(std::memory_order_relaxed);
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (wanted == ResampleLoop::Best && avx2)
        return resample_line_avx2;
    if (wanted != ResampleLoop::Scalar)
        return resample_line_sse2;
#endif
    (void)wanted;
    return resample_line_scalar;
}

} // namespace

void setResampleLoop(ResampleLoop loop)
{
    g_loop.store(loop, std::memory_order_relaxed);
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
    // size - 1) keeps every sample strictly inside the source. The second
    // neighbour is held inside the picture even where single-precision
    // rounding or a one-pixel-wide source would push it past the edge.
    const float xScale = float(m_width - 1) / float(newWidth);
    const float yScale = float(m_height - 1) / float(newHeight);

    const auto columns = static_cast<size_t>(newWidth);
    std::vector<int> offsets0(columns), offsets1(columns);
    std::vector<double> weights(columns);
    for (int x = 0; x < newWidth; ++x) {
        const Sample s = sample_at(x, xScale, m_width);
        offsets0[size_t(x)] = s.index * 3;
        offsets1[size_t(x)] = std::min(s.index + 1, m_width - 1) * 3;
        weights[size_t(x)] = s.weight;
    }

    const int srcPitch = BytesPerScanLine();
    const int dstPitch = target.BytesPerScanLine();
    // A whole padded scan line, plus the spare lane read after the last pixel
    // (the vector loops only).
    std::vector<double> blend(size_t(srcPitch) + 4);
    const uchar* src = bits();
    uchar* dst = target.DIBSectionBitsPtr();
    Line line{nullptr, nullptr, 0.0, srcPitch, offsets0.data(), offsets1.data(), weights.data(), newWidth};
    const LineFunction resampleLine = line_function();
    for (int y = 0; y < newHeight; ++y) {
        const Sample s = sample_at(y, yScale, m_height);
        line.row0 = src + qsizetype(s.index) * srcPitch;
        line.row1 = src + qsizetype(std::min(s.index + 1, m_height - 1)) * srcPitch;
        line.rowWeight = s.weight;
        resampleLine(line, blend.data(), dst + qsizetype(y) * dstPitch);
    }
    return target;
}

} // namespace korvane::imaging
