#include "publish/webcam_page.h"

#include "publish/connection.h"

#include "core/home.h"
#include "core/program_state.h"
#include "core/text.h"

#include <QSaveFile>

namespace korvane::publish {

namespace {

const QLatin1String kLiveBegin("<!--live-->");
const QLatin1String kLiveEnd("<!--/live-->");

// Replaces the first block from `begin` through `end` (both included);
// false when there is none.
bool replace_block(QString& html, QLatin1String begin, QLatin1String end, const QString& by)
{
    const qsizetype from = html.indexOf(begin);
    if (from < 0)
        return false;
    const qsizetype to = html.indexOf(end, from);
    if (to < 0)
        return false;
    html.replace(from, to + end.size() - from, by);
    return true;
}

bool write_whole(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (error)
        *error = QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
    return false;
}

} // namespace

QString CodeHTML()
{
    // The live stream; where the browser cannot show it, the still picture
    // is reloaded with a changing query so that no cache keeps an old one
    // (the server answers "qelta.jpg?..." with a fresh frame).
    static const QString text = QStringLiteral(
        "<HTML>\r\n"
        "<HEAD>\r\n"
        "<META http-equiv=\"Pragma\" content=\"no-cache\">\r\n"
        "<META http-equiv=\"Expires\" content=\"Tue, 01 Jan 1980 1:00:00 GMT\">\r\n"
        "<TITLE>Webcam</TITLE>\r\n"
        "</HEAD>\r\n"
        "<BODY bgcolor=\"#C1C1C1\">\r\n"
        "<CENTER><FONT face=\"Verdana\" size=\"5\">Webcam site provided by qelta</FONT></CENTER>\r\n"
        "<CENTER>\r\n"
        "<TABLE border=\"5\" cellpadding=\"2\" cellspacing=\"0\">\r\n"
        "<TR><TD valign=\"middle\">"
        "<!--live--><IMG id=\"live\" src=\"http://127.0.0.1:801/stream.mjpg\" width=\"160\" height=\"120\" "
        "alt=\"Webcam\">\r\n"
        "<SCRIPT>\r\n"
        "(function () {\r\n"
        "  var live = document.getElementById('live'), still = 'http://127.0.0.1:801/qelta.jpg', interval = 1;\r\n"
        "  live.onerror = function () {\r\n"
        "    live.onerror = null;\r\n"
        "    setInterval(function () { live.src = still + '?' + Date.now(); }, interval * 1000);\r\n"
        "  };\r\n"
        "})();\r\n"
        "</SCRIPT><!--/live--></TD></TR>\r\n"
        "</TABLE>\r\n"
        "</CENTER>\r\n"
        "<P>\r\n"
        "</BODY>\r\n"
        "</HTML>\r\n");
    return text;
}

QString webcam_page_html(const QString& templ, const QString& currentIP, int port, bool webcamOn)
{
    QString html = templ;
    // A server that could not have port 801 still gets a page that reaches it.
    if (port != 801)
        html.replace(QLatin1String("127.0.0.1:801"), QStringLiteral("127.0.0.1:") + QString::number(port));
    html.replace(QLatin1String("127.0.0.1"), currentIP);
    if (!webcamOn) {
        const QString off = QLatin1String(kNoWebcam);
        if (!replace_block(html, QLatin1String("<APPLET"), QLatin1String("</APPLET>"), off))
            replace_block(html, kLiveBegin, kLiveEnd, off);
        html.remove(QStringLiteral("<a href=\"http://") + currentIP + u':' + QString::number(port)
                    + QStringLiteral("/qelta.jpg\" target=cible>Image</a>"));
    }
    return html;
}

QString served_webcam_page_html(const QString& html, const QString& currentIP, int port)
{
    QString served = html;
    served.replace(QStringLiteral("http://") + currentIP + u':' + QString::number(port) + u'/', QStringLiteral("/"),
                   Qt::CaseInsensitive);
    return served;
}

QByteArray internet_shortcut(const QString& page)
{
    const QString text = QStringLiteral("[Default]\r\nBASEURL=") + page
        + QStringLiteral("\r\n[InternetShortcut]\r\nURL=") + page + QStringLiteral("\r\nModified=206B7F0BEC22C001E4\r\n");
    return core::to_ansi(text);
}

QUrl target_url(const QString& page)
{
    if (page.startsWith(u'/'))
        return QUrl::fromLocalFile(page);
    QUrl url(page, QUrl::TolerantMode);
    if (url.scheme().isEmpty())
        return QUrl::fromLocalFile(page);
    return url;
}

WebcamPageResult ShowWebcamPage(QString& page, const WebcamPageContext& ctx, QString* error)
{
    const core::ProgramState& s = core::state();
    QString target;
    if (ConnectionState()) {
        if (!page.isEmpty())
            target = page;
        else if (!s.UserLogin.isEmpty())
            target = base_url(ctx.hosts.webcamSite) + QStringLiteral("/webcam/sites/") + s.UserLogin
                + QStringLiteral(".php3");
        else
            target = base_url(ctx.hosts.webcamSite) + QStringLiteral("/webcam/javacam.php3?ip=") + s.CurrentIP
                + QStringLiteral("&W=") + QString::number(s.ImageWidth) + QStringLiteral("&H=")
                + QString::number(s.ImageHeight);
    } else if (!page.isEmpty()) {
        return WebcamPageResult::Nothing;
    } else {
        // A login that could name a path elsewhere gets the anonymous page.
        const bool plainLogin = !s.UserLogin.isEmpty() && !s.UserLogin.contains(u'/')
            && !s.UserLogin.contains(u'\\') && !s.UserLogin.startsWith(u'.');
        const QString name = plainLogin ? s.UserLogin + QStringLiteral(".html") : QStringLiteral("qelta.html");
        // This page is served by our own server, from the top of its tree,
        // so its pictures need no address; the template itself keeps the
        // full ones, since it is meant to be put on pages served elsewhere.
        const QString html = served_webcam_page_html(
            webcam_page_html(ctx.templ.isEmpty() ? CodeHTML() : ctx.templ, s.CurrentIP, ctx.port,
                             s.ImageWidth != 0 && s.ImageHeight != 0),
            s.CurrentIP, ctx.port);
        if (!write_whole(core::site_root(ctx.home) + u'/' + name, core::to_ansi(html + QStringLiteral("\r\n")),
                         error))
            return WebcamPageResult::WriteFailed;
        target = QStringLiteral("http://") + s.CurrentIP + u':' + QString::number(ctx.port) + u'/' + name;
        page = target;
    }
    if (!write_whole(core::home_file(ctx.home, QStringLiteral("qelta.url")), internet_shortcut(target), error))
        return WebcamPageResult::WriteFailed;
    if (ctx.open)
        ctx.open(target);
    return WebcamPageResult::Opened;
}

} // namespace korvane::publish
