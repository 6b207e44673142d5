/*
 * Decides, without any X or Qt graphical library, whether a display the environment names can be
 * reached. display_answers reads QT_QPA_PLATFORM and tries each listed platform in turn: xcb goes
 * through x_answers, wayland names go through wayland_answers, and any other non-empty name counts
 * as reachable. x_answers turns DISPLAY into a local socket path or a host and port with
 * parse_display. connect_unix and connect_tcp then open a non-blocking socket, wait on it through
 * finish_connect, close it at once and return an errno value. Failure reasons reach the caller
 * only when a why string is passed.
 */
#include "app/display_probe.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvane::app {

namespace {

// Limit for each poll in finish_connect; connect_tcp can wait this long once for every address
// getaddrinfo returns.
constexpr int kConnectLimitMs = 2000;

// An unset and an empty variable both come back as an empty string, so callers test only empty().
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Result of parse_display: when local is set only path is filled, otherwise host and port.
struct XAddress {
    bool local = false;
    std::string path;   // local socket
    std::string host;   // TCP
    int port = 0;
};

// DISPLAY is [host]:number[.screen]; an empty host or "unix" means the
// local socket /tmp/.X11-unix/X<number>, and a path before the colon names
// a socket directly.
bool parse_display(const std::string& display, XAddress* out)
{
    // The last colon splits host from number, so a host holding colons keeps them all; "host:"
    // with nothing after it is refused.
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos || colon + 1 >= display.size())
        return false;
    std::string host = display.substr(0, colon);
    const std::string rest = display.substr(colon + 1);
    char* end = nullptr;
    const long number = std::strtol(rest.c_str(), &end, 10);
    // strtol stops at the first non-digit, which must be the end or the dot before a screen:
    // "localhost:10.0" gives 10, while "localhost:1x" fails. The cap 59535 keeps 6000 + number
    // within 65535, the largest TCP port.
    if (end == rest.c_str() || number < 0 || number > 59535 || (*end != 0 && *end != '.'))
        return false;
    if (!host.empty() && host[0] == '/') {
        out->local = true;
        out->path = host;
        return true;
    }
    // Strips a "/unix" suffix, so "foo/unix:0" becomes TCP host foo; a bare "/unix" was already
    // taken as a path above.
    if (host.size() > 5 && host.compare(host.size() - 5, 5, "/unix") == 0)
        host.resize(host.size() - 5);
    if (host.empty() || host == "unix") {
        out->local = true;
        out->path = "/tmp/.X11-unix/X" + std::to_string(number);
        return true;
    }
    out->host = host;
    // Display n is reached on TCP port 6000 + n: "somehost:10" gives port 6010.
    out->port = 6000 + int(number);
    return true;
}

// Waits for a non-blocking connect to finish; 0 on success, else an errno.
int finish_connect(int fd, int rc)
{
    // rc is connect()'s result; errno is read only when rc is non-zero, so it must still hold
    // connect's error on entry.
    if (rc == 0)
        return 0;
    if (errno != EINPROGRESS)
        return errno;
    // Writability marks the end of the attempt either way; SO_ERROR then tells success (0) from
    // failure.
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, kConnectLimitMs);
    if (n == 0)
        return ETIMEDOUT;
    if (n < 0)
        return errno;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        return errno;
    return error;
}

int connect_unix(const std::string& path, bool abstract)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // An abstract name begins with a zero byte in sun_path, left there by the zero-initialised
    // address, so the name is copied one byte further in.
    const std::size_t offset = abstract ? 1 : 0;
    // The check keeps room for the leading zero of an abstract name or the trailing zero of a
    // path.
    if (path.size() + offset >= sizeof a.sun_path)
        return ENAMETOOLONG;
    std::memcpy(a.sun_path + offset, path.data(), path.size());
    // The length counts the terminating zero for a path but not for an abstract name, whose name
    // is exactly the given bytes.
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    // The socket is closed right after the attempt; only whether it connected is kept.
    const int error = finish_connect(fd, ::connect(fd, reinterpret_cast<sockaddr*>(&a), len));
    ::close(fd);
    return error;
}

int connect_tcp(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Any resolve failure is reported as EHOSTUNREACH, whatever getaddrinfo's own code is.
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return EHOSTUNREACH;
    int error = ECONNREFUSED;
    // Resolved addresses are tried in order until one connects; when none does, the error returned
    // is the last one seen.
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        error = finish_connect(fd, ::connect(fd, ai->ai_addr, ai->ai_addrlen));
        ::close(fd);
        if (error == 0)
            break;
    }
    ::freeaddrinfo(found);
    return error;
}

bool x_answers(std::string* why)
{
    const std::string display = env("DISPLAY");
    if (display.empty()) {
        if (why)
            *why = "DISPLAY is not set";
        return false;
    }
    XAddress address;
    if (!parse_display(display, &address)) {
        if (why)
            *why = "DISPLAY=" + display + " cannot be read";
        return false;
    }
    int error = 0;
    if (address.local) {
        // Linux X servers listen on an abstract socket of the same name as
        // well; either will do.
        error = connect_unix(address.path, false);
        // The abstract attempt's own error is dropped; when both attempts fail, the path socket's
        // error is reported.
        if (error != 0 && connect_unix(address.path, true) == 0)
            error = 0;
    } else {
        error = connect_tcp(address.host, address.port);
    }
    // Only the connection is tried, no X handshake: a server whose only
    // client would be this probe (Xvfb, for example) resets itself when that
    // client leaves, and the program's own connection that follows could
    // fall into the reset.
    if (error != 0 && why)
        *why = "the display " + display + " does not answer (" + std::strerror(error) + ")";
    return error == 0;
}

bool wayland_answers(std::string* why)
{
    std::string name = env("WAYLAND_DISPLAY");
    if (name.empty()) {
        if (why)
            *why = "WAYLAND_DISPLAY is not set";
        return false;
    }
    // A relative name is taken under XDG_RUNTIME_DIR: "wayland-0" with runtime "/run/user/1000"
    // becomes "/run/user/1000/wayland-0".
    if (name[0] != '/') {
        const std::string runtime = env("XDG_RUNTIME_DIR");
        if (runtime.empty()) {
            if (why)
                *why = "XDG_RUNTIME_DIR is not set for WAYLAND_DISPLAY=" + name;
            return false;
        }
        name = runtime + "/" + name;
    }
    const int error = connect_unix(name, false);
    if (error != 0 && why)
        *why = "the Wayland display " + name + " does not answer (" + std::strerror(error) + ")";
    return error == 0;
}

} // namespace

std::string x_display_address(const std::string& display)
{
    XAddress a;
    if (!parse_display(display, &a))
        return {};
    // For example "somehost:2" gives "tcp:somehost:6002", and an unreadable display gives "".
    return a.local ? "unix:" + a.path : "tcp:" + a.host + ":" + std::to_string(a.port);
}

bool display_answers(std::string* why)
{
    // The platform the toolkit is told to use decides which display counts.
    const std::string platforms = env("QT_QPA_PLATFORM");
    if (!platforms.empty()) {
        std::string reasons;
        std::size_t start = 0;
        // The "<=" lets a trailing ';' yield one last empty name, which fails and leaves no
        // reason.
        while (start <= platforms.size()) {
            std::size_t end = platforms.find(';', start);
            if (end == std::string::npos)
                end = platforms.size();
            std::string name = platforms.substr(start, end - start);
            // Text after a colon is a platform option and is dropped: "xcb:foo" is tested as
            // "xcb".
            name = name.substr(0, name.find(':'));
            std::string reason;
            bool ok = false;
            if (name == "xcb")
                ok = x_answers(&reason);
            else if (name.rfind("wayland", 0) == 0)
                ok = wayland_answers(&reason);
            else
                ok = !name.empty(); // offscreen, minimal, vnc, eglfs...: no display needed
            // The first platform that answers wins; the ones after it are not tried.
            if (ok)
                return true;
            if (!reason.empty())
                reasons += (reasons.empty() ? "" : "; ") + reason;
            start = end + 1;
        }
        if (why)
            *why = reasons.empty() ? "QT_QPA_PLATFORM=" + platforms + " names no usable platform" : reasons;
        return false;
    }
    std::string xWhy;
    std::string waylandWhy;
    // Without QT_QPA_PLATFORM either display will do; wayland_answers runs only when X fails, so
    // waylandWhy can stay empty.
    if (x_answers(&xWhy) || wayland_answers(&waylandWhy))
        return true;
    if (why) {
        // Reports the reason for each variable that was set; when neither is set, the X reason
        // "DISPLAY is not set" stands.
        const bool xSet = !env("DISPLAY").empty();
        const bool waylandSet = !env("WAYLAND_DISPLAY").empty();
        *why = xSet && waylandSet ? xWhy + "; " + waylandWhy : (waylandSet ? waylandWhy : xWhy);
    }
    return false;
}

} // namespace korvane::app
