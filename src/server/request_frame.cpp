#include "server/request_frame.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace korvane::server {

namespace {

// ASCII lower case, in place of std::tolower: no call into the C library per
// byte, and no locale can make another byte the letter of a word looked for
// here.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

// The method is found by a substring search in the first 25 characters, as
// the dispatcher does; a buffer that can no longer qualify is not waited for.
bool may_be_http(std::string_view b)
{
    return method_window_has(b, "get") || method_window_has(b, "post") || b.substr(0, 5) == "HEAD ";
}

std::size_t content_length(std::string_view headers)
{
    std::size_t pos = 0;
    while (pos < headers.size()) {
        std::size_t eol = headers.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = headers.size();
        std::string_view line = headers.substr(pos, eol - pos);
        pos = eol + 1;
        static constexpr std::string_view key = "content-length:";
        if (line.size() < key.size())
            continue;
        bool match = true;
        for (std::size_t i = 0; i < key.size() && match; ++i)
            match = ascii_lower(line[i]) == key[i];
        if (!match)
            continue;
        std::size_t i = key.size();
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::size_t value = 0;
        for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
            value = value * 10 + static_cast<std::size_t>(line[i] - '0');
            if (value > (std::size_t(1) << 40))
                return value; // absurd: the caller refuses it as too large
        }
        return value;
    }
    return 0;
}

} // namespace

bool method_window_has(std::string_view request, std::string_view word)
{
    // Lower-cased in place of a copy: this runs on every chunk received.
    const std::size_t n = std::min<std::size_t>(request.size(), 25);
    char head[25];
    for (std::size_t i = 0; i < n; ++i)
        head[i] = ascii_lower(request[i]);
    return std::string_view(head, n).find(word) != std::string_view::npos;
}

Frame parse_frame(std::string_view buffer, std::size_t limit)
{
    if (buffer.empty())
        return {};
    std::size_t end = buffer.find("\r\n\r\n");
    std::size_t headerSize = end == std::string_view::npos ? end : end + 4;
    const std::size_t lf = buffer.find("\n\n");
    if (lf != std::string_view::npos && (headerSize == std::string_view::npos || lf + 2 < headerSize))
        headerSize = lf + 2;

    if ((buffer.size() >= 25 || headerSize != std::string_view::npos) && !may_be_http(buffer))
        return {FrameStatus::NotHttp, 0};
    if (headerSize == std::string_view::npos)
        return {buffer.size() > limit ? FrameStatus::TooLarge : FrameStatus::Incomplete, 0};

    const std::size_t body = content_length(buffer.substr(0, headerSize));
    if (body > limit || headerSize + body > limit)
        return {FrameStatus::TooLarge, 0};
    if (buffer.size() < headerSize + body)
        return {FrameStatus::Incomplete, 0, headerSize + body};
    return {FrameStatus::Complete, headerSize + body};
}

} // namespace korvane::server
