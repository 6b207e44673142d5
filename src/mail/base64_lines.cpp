#include "mail/base64_lines.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace korvane::mail::base64_lines {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12 bits: half the table look-ups of the
// plain alphabet, which is most of the cost of encoding.
struct PairTable {
    std::array<char, 4096 * 2> chars{};
    constexpr PairTable()
    {
        for (int i = 0; i < 4096; ++i) {
            chars[2 * i] = kAlphabet[i >> 6];
            chars[2 * i + 1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

void encode_groups_scalar(const uchar* in, qsizetype groups, char* out)
{
    const char* pairs = kPairs.chars.data();
    for (qsizetype g = 0; g < groups; ++g) {
        const unsigned v = (unsigned(in[0]) << 16) | (unsigned(in[1]) << 8) | unsigned(in[2]);
        std::memcpy(out, pairs + 2 * (v >> 12), 2);
        std::memcpy(out + 2, pairs + 2 * (v & 0xFFF), 2);
        in += 3;
        out += 4;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight groups (24 bytes in, 32 characters out) at a time with AVX2, in the
// usual SIMD way: each 32-bit element gets the three bytes of one group, the
// four 6-bit values are moved into bytes by two multiplications, and a
// 16-entry table of offsets turns them into the alphabet. Reads
// exactly the 24 bytes of the eight groups (the upper half is loaded 8 bytes
// on), so it never touches memory past the last group.
__attribute__((target("avx2"))) qsizetype encode_groups_avx2(const uchar* in, qsizetype groups, char* out)
{
    const __m256i order = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,   //
                                           5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14);
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,   //
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    qsizetype done = 0;
    for (; groups - done >= 8; done += 8) {
        const uchar* p = in + done * 3;
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        v = _mm256_shuffle_epi8(v, order);
        const __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
        const __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
        const __m256i sixes = _mm256_or_si256(hi, lo);
        // 0..25 -> 'A', 26..51 -> 'a', 52..61 -> '0', 62 -> '+', 63 -> '/'
        __m256i pick = _mm256_subs_epu8(sixes, _mm256_set1_epi8(51));
        pick = _mm256_sub_epi8(pick, _mm256_cmpgt_epi8(sixes, _mm256_set1_epi8(25)));
        const __m256i chars = _mm256_add_epi8(sixes, _mm256_shuffle_epi8(offsets, pick));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done * 4), chars);
    }
    return done;
}

bool has_avx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif
} // namespace

void encode_groups(const uchar* in, qsizetype groups, char* out)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (groups >= 8 && has_avx2()) {
        const qsizetype done = encode_groups_avx2(in, groups, out);
        in += done * 3;
        out += done * 4;
        groups -= done;
    }
#endif
    encode_groups_scalar(in, groups, out);
}

void encode_tail(const uchar* in, int count, char* out)
{
    const unsigned b1 = in[0];
    const unsigned b2 = count > 1 ? in[1] : 0;
    out[0] = kAlphabet[b1 >> 2];
    out[1] = kAlphabet[((b1 & 3) << 4) | (b2 >> 4)];
    out[2] = count > 1 ? kAlphabet[(b2 & 15) << 2] : '=';
    out[3] = '=';
}

int last_line_chars(qint64 length)
{
    if (length <= 0)
        return 0;
    const qint64 groups = length / 3;
    const bool tail = length % 3 != 0;
    qint64 onLast = groups == 0 ? 0 : groups - ((groups - 1) / kGroupsPerLine) * kGroupsPerLine;
    return int((onLast + (tail ? 1 : 0)) * 4);
}

} // namespace korvane::mail::base64_lines
