#pragma once

namespace korvane::publish {

// The pictures posted instead of a snapshot when none can be taken: 320 x 240
// and 160 x 120, as upper-case hexadecimal text starting "FFD8FFE0".
extern const char* const kPlaceholder320;
extern const char* const kPlaceholder160;

} // namespace korvane::publish
