#pragma once

#include "publish/hosts.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

namespace korvane::publish {

// The webcam page template, the text the help panel shows and lets the user
// change (`CodeHTML`). Every "127.0.0.1" in it stands for the public address,
// and "127.0.0.1:801" for the address and port the server listens on. The
// live block between "<!--live-->" and "<!--/live-->" shows the server's
// live picture, refreshed every second; lines end with CR LF.
QString CodeHTML();

inline constexpr auto kNoWebcam = "No webcam turn on";

// The local webcam page made from `templ`. With the webcam off, the live
// block (or, in an older template, the first APPLET element) becomes "No
// webcam turn on" and the links to the live picture go.
QString webcam_page_html(const QString& templ, const QString& currentIP, int port, bool webcamOn);

// `html` as our own server serves it: the addresses of that server
// ("http://<currentIP>:<port>/...") become relative to its root, so that the
// page shows the picture by whatever address it was opened (a neighbour on
// the local network, this machine, the public address).
QString served_webcam_page_html(const QString& html, const QString& currentIP, int port);

// The Internet shortcut "qelta.url": five lines, each ended by CR LF.
QByteArray internet_shortcut(const QString& page);

// A page address or a local path as a URL to open.
QUrl target_url(const QString& page);

// What ShowWebcamPage needs from the running program.
struct WebcamPageContext {
    QString home;
    Hosts hosts;
    // The port the embedded server listens on.
    int port = 801;
    // The template; empty means CodeHTML().
    QString templ;
    // Opens the page (the browser, or a printed line without a display).
    std::function<void(const QString& page)> open;
};

enum class WebcamPageResult {
    Opened,     // qelta.url written and its page opened
    Nothing,    // off line with an address given: nothing to show
    WriteFailed // the page or the shortcut could not be written
};

// On line: opens `page`, or without one the user's public page (with a
// login) or the anonymous live page on the webcam-site host. Off line and
// without a page: writes the local page into the served tree, with relative
// addresses of the server's pictures (served_webcam_page_html), and hands its
// address back through `page`. Off line with a page: does nothing.
WebcamPageResult ShowWebcamPage(QString& page, const WebcamPageContext& context, QString* error = nullptr);

} // namespace korvane::publish
