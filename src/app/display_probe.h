#pragma once

#include <string>

namespace korvane::app {

// Whether the display the environment names actually answers, so that the
// program with windows is only started where it can open them. A stale
// DISPLAY (an ssh session that is gone, a service that inherited one) would
// otherwise make the windowing toolkit abort at start.
//
// Looks at QT_QPA_PLATFORM first (platforms that need no display, such as
// "offscreen", always answer), then at the X display (DISPLAY: a local
// socket or host:number over TCP, connected to with a short time limit) and
// at the Wayland socket (WAYLAND_DISPLAY under XDG_RUNTIME_DIR). Uses no X
// or Qt graphical library. `why` gets a short reason when the answer is no.
bool display_answers(std::string* why = nullptr);

// The X display's socket address as libxcb would reach it, for tests and
// messages: "unix:/tmp/.X11-unix/X0", "tcp:127.0.0.1:6010"; "" when
// `display` cannot be read.
std::string x_display_address(const std::string& display);

} // namespace korvane::app
