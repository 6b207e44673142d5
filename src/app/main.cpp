// Korvane: a webcam server for one user. This program never loads Qt's
// graphical libraries, which would cost a headless box several megabytes for
// nothing; with a display, the desktop program beside it takes over the
// same command line.
#include "app/run.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void hand_over_to_desktop(char** argv)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = 0;
    std::string desktop(self);
    desktop = desktop.substr(0, desktop.rfind('/') + 1) + "korvane-desktop";
    ::execv(desktop.c_str(), argv);
    std::fprintf(stderr, "korvane: %s not found; running without windows\n", desktop.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (korvane::app::wants_desktop(argc, argv))
        hand_over_to_desktop(argv);
    korvane::app::HeadlessShell shell;
    return korvane::app::run(argc, argv, shell);
}
