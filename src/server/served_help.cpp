/*
 * Builds the fixed help text printed for --help: the request paths the web server answers, then
 * the settings that change what it serves, with their defaults.
 */
#include "server/served_help.h"

namespace korvane::server {

QString served_help()
{
    // The text is one literal, so it has to be edited by hand whenever a served path, a setting
    // name or a default it names changes.
    return QStringLiteral(
        "\nWhat the web server answers (names in any case):\n"
        "  /qelta.jpg          the camera's picture now (320 x 240), a fresh frame per request\n"
        "  /smallqelta.jpg     the same as a 55 x 41 thumbnail\n"
        "  /stream.mjpg        the live picture as a stream (multipart/x-mixed-replace JPEG frames)\n"
        "  /FOLDER/            a folder of YourWebSite as a page, or its generated site page\n"
        "  /FOLDER/?browser=no the folder's plain list of links\n"
        "  /FOLDER/FILE        a file of YourWebSite\n"
        "  /qeltachat.html     the chat page; POST echoes the posted fields\n"
        "\nSettings that change what it serves (in ~/.config/Korvane/Korvane.conf, group Settings):\n"
        "  TypeSite            True: folders answer with the generated site pages (default False)\n"
        "  WebPassword         hash of the password asked with HTTP Basic authentication (any user\n"
        "                      name); set with --set-web-password, none by default\n"
        "  WebPasswordScope    all (every request, the default) or live (the live picture, the\n"
        "                      stream, POST and the upload program)\n"
        "  ListenAddress       the IPv4 address to listen on (all interfaces by default;\n"
        "                      127.0.0.1 keeps the server to this machine)\n"
        "  StreamMaxFps        frames a second at most on /stream.mjpg (default 30)\n"
        "  Port                the first port tried (default 801)\n"
        "  MaxConnections      open connections at most (default 512)\n");
}

} // namespace korvane::server
