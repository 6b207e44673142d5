#include "service/exchanges.h"

namespace korvane::service {
namespace {

QByteArray entry_field(const QStringList& entries)
{
    // The program turns blanks into line feeds, splits at line feeds and
    // drops the first and the last piece: the field starts and ends with one.
    QByteArray out = "\n";
    for (const QString& e : entries) {
        out += e.toLatin1();
        out += '\n';
    }
    return out;
}

QByteArray page(const QString& title, const QString& head, const QString& body)
{
    return QStringLiteral("<!DOCTYPE html>\r\n<html><head><meta charset=\"windows-1252\">"
                          "<meta http-equiv=\"Pragma\" content=\"no-cache\">"
                          "<title>%1</title>%2</head>\r\n<body style=\"background:#C1C1C1;font-family:Verdana,sans-serif;text-align:center\">\r\n"
                          "%3\r\n</body></html>\r\n")
        .arg(html_escape(title), head, body)
        .toLatin1();
}

QString picture_script(const QString& imgId, int seconds)
{
    // Reloads the picture without reloading the page; the time in the query
    // keeps caches from answering.
    return QStringLiteral("<script>setInterval(function(){var i=document.getElementById('%1');"
                          "var u=i.getAttribute('data-src');i.src=u+(u.indexOf('?')<0?'?':'&')+'t='+Date.now();},%2);</script>")
        .arg(imgId)
        .arg(seconds * 1000);
}

} // namespace

QString html_escape(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        switch (c.unicode()) {
        case '&': out += u"&amp;"; break;
        case '<': out += u"&lt;"; break;
        case '>': out += u"&gt;"; break;
        case '"': out += u"&quot;"; break;
        case '\'': out += u"&#39;"; break;
        default:
            if (c.unicode() > 126)
                out += QStringLiteral("&#%1;").arg(c.unicode());
            else
                out += c;
        }
    }
    return out;
}

QByteArray registration_answer(const QString& ipv4)
{
    QByteArray out = ipv4.toLatin1() + ';';
    if (out.size() > 15)
        out.truncate(15);
    while (out.size() < 10)
        out += ';';
    return out;
}

QByteArray login_answer(const QString& login)
{
    return "Fiche utilisateurs\r\nLOGIN~Texte~" + login.toLatin1() + "~\r\n";
}

QByteArray email_answer(const QString& email)
{
    return "Fiche utilisateurs\r\nEMAIL~Texte~" + email.toLatin1() + "~\r\n";
}

QByteArray station_list(const std::vector<Station>& stations)
{
    QStringList radios;
    QStringList tv;
    for (const Station& s : stations)
        (s.kind == u"tv" ? tv : radios) << s.url;
    return "stations@@radios@@" + entry_field(radios) + "@@tv@@" + entry_field(tv) + "@@";
}

bool webcam_on(const User& u, qint64 now, qint64 onlineSeconds)
{
    return u.lastSeen > 0 && now - u.lastSeen <= onlineSeconds && u.lastSeen <= now + 60;
}

QByteArray webcam_list(const QString& sitesBase, const QString& pagesBase, const std::vector<User>& users,
                       qint64 now, qint64 onlineSeconds)
{
    QStringList entries;
    for (const User& u : users)
        entries << u.login + (webcam_on(u, now, onlineSeconds) ? QString::fromUtf16(kOnMarker) : QString()) + QStringLiteral(".php3");
    return "webcams@@" + sitesBase.toLatin1() + "@@" + pagesBase.toLatin1() + "@@" + entry_field(entries) + "@@";
}

QByteArray state_page(const QString& login, bool on, const QString& target)
{
    if (on) {
        return page(login, QStringLiteral("<script>location.href=\"%1\";</script>").arg(html_escape(target)),
                    QStringLiteral("<p>The webcam of %1 is on: <a href=\"%2\">%2</a></p>")
                        .arg(html_escape(login), html_escape(target)));
    }
    return page(login, QString(), QStringLiteral("<p>The webcam of %1 is off.</p>").arg(html_escape(login)));
}

QByteArray public_page(const User& u, const QString& pictureUrl, bool on)
{
    QString body = QStringLiteral("<h1 style=\"font-size:18px\">Webcam of %1</h1>\r\n").arg(html_escape(u.login));
    if (pictureUrl.isEmpty()) {
        body += QStringLiteral("<p>No picture yet.</p>");
    } else {
        const QString src = html_escape(pictureUrl);
        body += QStringLiteral("<p><img id=\"cam\" src=\"%1\" data-src=\"%1\" alt=\"webcam of %2\"></p>\r\n")
                    .arg(src, html_escape(u.login));
        body += on ? QStringLiteral("<p>On line</p>") : QStringLiteral("<p>Off line: latest picture</p>");
        body += picture_script(QStringLiteral("cam"), 5);
    }
    if (on && !u.ip.isEmpty()) {
        const QString live = QStringLiteral("http://%1:801/qelta.jpg").arg(u.ip);
        body += QStringLiteral("\r\n<p><a href=\"%1\">Live picture</a></p>").arg(html_escape(live));
    }
    return page(QStringLiteral("Webcam of %1").arg(u.login), QString(), body);
}

QByteArray live_page(const QString& ip, int width, int height, int port)
{
    const QString src = QStringLiteral("http://%1:%2/qelta.jpg").arg(ip).arg(port);
    QString size;
    if (width > 0 && height > 0)
        size = QStringLiteral(" width=\"%1\" height=\"%2\"").arg(width).arg(height);
    QString body = QStringLiteral("<h1 style=\"font-size:18px\">Live webcam</h1>\r\n"
                                  "<p><img id=\"cam\" src=\"%1\" data-src=\"%1\"%2 alt=\"live webcam\"></p>\r\n")
                       .arg(html_escape(src), size);
    if (width == 0 || height == 0)
        body += QStringLiteral("<p>No webcam turn on</p>");
    body += picture_script(QStringLiteral("cam"), 1);
    return page(QStringLiteral("Live webcam"), QString(), body);
}

QByteArray message_page(const QString& title, const QString& text)
{
    return page(title, QString(), QStringLiteral("<p>%1</p>").arg(html_escape(text)));
}

} // namespace korvane::service
