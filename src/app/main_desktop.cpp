// Korvane with its windows: the tray icon, the help panel, the main frame.
// Without a display that answers it serves as the headless program does.
#include "app/desktop_shell.h"
#include "app/run.h"

int main(int argc, char** argv)
{
    if (!korvane::app::wants_desktop(argc, argv)) {
        korvane::app::HeadlessShell shell;
        return korvane::app::run(argc, argv, shell);
    }
    korvane::app::DesktopShell shell;
    return korvane::app::run(argc, argv, shell);
}
