#include "mail/base64_lines.h"

#include <array>
#include <cstring>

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
} // namespace

void encode_groups(const uchar* in, qsizetype groups, char* out)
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
