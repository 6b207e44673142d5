/*
 * Pure string helpers for the main frame, free of widgets: the login check URL and the test of its
 * reply, the chat page HTML and the choice of chat host.
 */
#include "app/frame_logic.h"

#include <QUrl>

namespace korvane::app {

QString login_request_url(const publish::Hosts& hosts, const QString& login, const QString& password)
{
    // QUrl::toPercentEncoding encodes the UTF-8 bytes, so a password "a b" goes as "a%20b".
    const auto enc = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    return publish::base_url(hosts.directory) + QStringLiteral("/admin-mysql/lire-tables-bases.php3?voirquoi=LOGIN&password=")
           + enc(password) + QStringLiteral("&table=utilisateurs&LOGIN=") + enc(login.trimmed());
}

bool login_accepted(const QString& reply)
{
    // Both marks must appear; a reply that lacks either one, an empty reply included, counts as
    // refused.
    return reply.contains(QLatin1String("Fiche")) && reply.contains(QLatin1String("LOGIN~Texte"));
}

QString chat_page(bool connected, const QString& chatHost, const QString& channel)
{
    if (!connected)
        return QLatin1String(kNotConnected);
    // The channel name is placed into the HTML unchanged.
    const QString ch = channel.isEmpty() ? QStringLiteral("webmaster") : channel;
    return QStringLiteral("<HTML><BODY style=\"overflow:hidden;margin:0\">") + QStringLiteral("<APPLET CODE=\"fict.AnnoyingChat\" ")
           + QStringLiteral("codeBase = \"http://") + chatHost + QStringLiteral("/AnnoyingChat\" ")
           + QStringLiteral("WIDTH=\"100%\" HEIGHT=\"100%\">") + QStringLiteral("<param name=channel value=\"") + ch
           + QStringLiteral("\"></APPLET></BODY></HTML>");
}

QString chat_host(const publish::Hosts& hosts, const QString& setting)
{
    // A blank or whitespace-only setting falls back to the directory host; either way bare_host
    // reduces the value.
    return setting.trimmed().isEmpty() ? publish::bare_host(hosts.directory) : publish::bare_host(setting.trimmed());
}

} // namespace korvane::app
