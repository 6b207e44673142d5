#pragma once

#include <cstddef>
#include <string_view>

namespace korvane::server {

// How much of a receive buffer makes one request: the header block up to the
// blank line, then the body its Content-Length announces. A request that
// arrives in several TCP segments is only handled once all of it is here.
enum class FrameStatus {
    Incomplete, // wait for more bytes
    Complete,   // `size` bytes make the request
    TooLarge,   // more than the receive limit: refuse it
    NotHttp,    // neither "get" nor "post" in the first 25 characters: never answered
};

struct Frame {
    FrameStatus status = FrameStatus::Incomplete;
    std::size_t size = 0;
    // Incomplete, with the header block read: the size the whole request
    // will have once its body is here.
    std::size_t expected = 0;
};

inline constexpr std::size_t kReceiveLimit = 100000;

Frame parse_frame(std::string_view buffer, std::size_t limit = kReceiveLimit);

// Whether `word` (lower case) stands in the first 25 bytes of `request`,
// without regard to ASCII case: where the method of a request is looked for.
bool method_window_has(std::string_view request, std::string_view word);

} // namespace korvane::server
