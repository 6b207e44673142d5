#pragma once

#include <QtGlobal>

namespace korvane::mail {

// Base64 of RFC 2045 (standard alphabet, "=" padding), in the line layout of
// the mail's attachments: 17 groups (51 input bytes, 68 characters) a line,
// and the last line of a file holding whatever is left, up to 18 groups
// (72 characters) when a full line still waits for the padded final group.
namespace base64_lines {

inline constexpr int kGroupsPerLine = 17;
inline constexpr int kBytesPerLine = kGroupsPerLine * 3;   // 51
inline constexpr int kCharsPerLine = kGroupsPerLine * 4;   // 68

// Encodes `groups` whole 3-byte groups to 4 * groups characters.
void encode_groups(const uchar* in, qsizetype groups, char* out);

// Encodes the last 1 or 2 bytes of a file to 4 characters with padding.
void encode_tail(const uchar* in, int count, char* out);

// The length in characters of the last data line of a file of `length`
// bytes (0 when the file has no data lines).
int last_line_chars(qint64 length);

} // namespace base64_lines
} // namespace korvane::mail
