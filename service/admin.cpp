#include "service/admin.h"

#include "service/passwords.h"
#include "service/routes.h"

#include <QUrl>

namespace korvane::service {

bool new_login_ok(const QString& login, QString* why)
{
    if (!login_shape_ok(login) || login.size() < 3) {
        *why = QStringLiteral("a login is 3 to 32 letters, digits, \"_\" or \"-\"");
        return false;
    }
    if (login.contains(u"qe", Qt::CaseInsensitive)) {
        *why = QStringLiteral("a login may not hold \"qe\": the program takes it for the mark of a webcam that is on");
        return false;
    }
    return true;
}

bool email_ok(const QString& email)
{
    if (email.size() < 3 || email.size() > 254 || email.count(u'@') != 1)
        return false;
    const qsizetype at = email.indexOf(u'@');
    if (at == 0 || at == email.size() - 1)
        return false;
    for (QChar c : email) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u >= 0x7f || u == '~' || u == '<' || u == '>' || u == '"' || u == '\\')
            return false;
    }
    return true;
}

bool station_url_ok(const QString& url, QString* why)
{
    *why = QStringLiteral("a station is the http, https or mms address of an .asx file, without blanks");
    if (url.size() > 1000 || url.contains(u"@@"))
        return false;
    for (QChar c : url) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty() || (scheme != u"http" && scheme != u"https" && scheme != u"mms"))
        return false;
    return u.path().endsWith(u".asx", Qt::CaseInsensitive) && u.path().size() > 5;
}

namespace {

int usage(QTextStream& err)
{
    err << "commands: add-user LOGIN EMAIL (password on standard input) | remove-user LOGIN |"
           " add-station radio|tv URL | remove-station URL\n";
    return 2;
}

int failed(Store& store, QTextStream& err)
{
    err << "database error: " << store.last_error() << "\n";
    return 1;
}

} // namespace

int run_admin(Store& store, const QStringList& args, QIODevice& input, QTextStream& out, QTextStream& err)
{
    if (args.isEmpty())
        return usage(err);
    const QString command = args.front();
    if (command == u"add-user") {
        if (args.size() != 3)
            return usage(err);
        const QString login = args[1];
        const QString email = args[2];
        QString why;
        if (!new_login_ok(login, &why)) {
            err << "refused: " << why << "\n";
            return 1;
        }
        if (!email_ok(email)) {
            err << "refused: \"" << email << "\" is not an e-mail address the service can hand out\n";
            return 1;
        }
        QByteArray password = input.readLine(4096);
        while (password.endsWith('\n') || password.endsWith('\r'))
            password.chop(1);
        if (!password_shape_ok(password)) {
            err << "refused: give the password on standard input, 1 to 128 characters,"
                   " without \"&\", \"#\", \"%\" or control characters (the program sends it unescaped)\n";
            return 1;
        }
        const auto hash = hash_password(password);
        if (!hash) {
            err << "cannot hash the password (out of memory?)\n";
            return 1;
        }
        switch (store.add_user(login, email, *hash)) {
        case Store::Outcome::Done:
            out << "added " << login << "\n";
            return 0;
        case Store::Outcome::Exists:
            err << "refused: the login " << login << " exists already\n";
            return 1;
        default:
            return failed(store, err);
        }
    }
    if (command == u"remove-user") {
        if (args.size() != 2)
            return usage(err);
        switch (store.remove_user(args[1])) {
        case Store::Outcome::Done:
            out << "removed " << args[1] << "\n";
            return 0;
        case Store::Outcome::NotFound:
            err << "no login " << args[1] << "\n";
            return 1;
        default:
            return failed(store, err);
        }
    }
    if (command == u"add-station") {
        if (args.size() != 3 || (args[1] != u"radio" && args[1] != u"tv"))
            return usage(err);
        QString why;
        if (!station_url_ok(args[2], &why)) {
            err << "refused: " << why << "\n";
            return 1;
        }
        switch (store.add_station(args[1], args[2])) {
        case Store::Outcome::Done:
            out << "added " << args[1] << " " << args[2] << "\n";
            return 0;
        case Store::Outcome::Exists:
            err << "refused: " << args[2] << " is listed already\n";
            return 1;
        default:
            return failed(store, err);
        }
    }
    if (command == u"remove-station") {
        if (args.size() != 2)
            return usage(err);
        switch (store.remove_station(args[1])) {
        case Store::Outcome::Done:
            out << "removed " << args[1] << "\n";
            return 0;
        case Store::Outcome::NotFound:
            err << "no station " << args[1] << "\n";
            return 1;
        default:
            return failed(store, err);
        }
    }
    err << "unknown command " << command << "\n";
    return usage(err);
}

} // namespace korvane::service
