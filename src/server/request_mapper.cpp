#include "server/request_mapper.h"

#include "core/text.h"

#include <optional>

namespace korvane::server {

namespace {

// The value of header `name` (lower case, without the colon): only a line
// that starts with the name counts (RFC 7230 section 3.2), so
// "X-Forwarded-Host:" is not "Host:", and only the header block is looked
// at, not a posted body. Nothing when the header is absent.
std::optional<QString> header_value(QStringView text, QLatin1String name)
{
    qsizetype pos = text.indexOf(u'\n');
    while (pos >= 0 && pos + 1 < text.size()) {
        const qsizetype start = pos + 1;
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        QStringView line = text.mid(start, end - start);
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            return std::nullopt; // end of the header block
        if (line.size() > name.size() && line[name.size()] == u':'
            && line.left(name.size()).compare(name, Qt::CaseInsensitive) == 0) {
            QStringView value = line.mid(name.size() + 1);
            while (!value.isEmpty() && (value.front() == u' ' || value.front() == u'\t'))
                value = value.mid(1);
            while (!value.isEmpty() && (value.back() == u' ' || value.back() == u'\t'))
                value.chop(1);
            return value.toString();
        }
        pos = end;
    }
    return std::nullopt;
}

bool isAsciiHex(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isAsciiAlnum(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// "/" becomes "\" and doubled separators are merged, as the path was handed
// to the file system.
QString to_backslashes(QString s)
{
    s.replace(u'/', u'\\');
    s.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    return s;
}

QString decoded(const QString& p)
{
    // A path whose escapes cannot be decoded is looked up as it stands; it
    // then names nothing and gets the not-found answer.
    return Unescape(p).value_or(p);
}

// The base address of a folder: the host and the decoded request path with
// forward slashes. Only the path part has its doubled slashes merged, so the
// "//" of the scheme stays.
QString url_with_path(const QString& host, const QString& path)
{
    QString rest = host + u'/' + path;
    rest.replace(u'\\', u'/');
    while (rest.contains(QLatin1String("//")))
        rest.replace(QLatin1String("//"), QLatin1String("/"));
    return QLatin1String("http://") + rest;
}

} // namespace

Method detect_method(QStringView request)
{
    // HEAD (RFC 1945 section 8.2) is the GET answer without its body; its
    // name is matched exactly, before the substring search below could take
    // a path containing "get" for a GET.
    if (request.startsWith(QLatin1String("HEAD ")))
        return Method::Head;
    const QString head = request.left(25).toString().toLower();
    Method m = Method::None;
    if (head.contains(QLatin1String("get")))
        m = Method::Get;
    if (head.contains(QLatin1String("post")))
        m = Method::Post;
    return m;
}

QString request_path(QStringView lower)
{
    const qsizetype slash = lower.indexOf(u'/');
    const qsizetype start = slash + 1;
    qsizetype end = lower.indexOf(QLatin1String("http/1."), 6);
    if (end < start) {
        // No protocol version on the request line: the path ends at the
        // first space or line end.
        end = start;
        while (end < lower.size() && lower[end] != u' ' && lower[end] != u'\r' && lower[end] != u'\n')
            ++end;
    }
    return core::trim_spaces(lower.mid(start, end - start));
}

GetRequest method_GET(QStringView requestText, const ServedTree& tree, const QString& defaultHost)
{
    GetRequest out;
    const QString R = convert_accent(requestText.toString());
    const QString lower = R.toLower();

    // The Host value goes into the links of folder pages: only a well-formed
    // one is taken, and only for this request. Without one, the links name
    // the address the request came in on.
    const std::optional<QString> host = header_value(R, QLatin1String("host"));
    out.host = host && valid_host(*host) ? *host : defaultHost;
    out.urlBase = QLatin1String("http://") + out.host;

    const QString P = request_path(lower);
    const QString decodedP = decoded(P);
    QString chemin1 = decodedP;

    if (const std::optional<QString> referer = header_value(R, QLatin1String("referer"))) {
        // Browsers send the referring address %-escaped ("menu%201"); it is
        // compared with the decoded request path, so it is decoded too.
        out.referer = decoded(*referer);
        out.referer.remove(out.urlBase);
    }
    chemin1 = to_backslashes(chemin1);

    if (!P.isEmpty())
        out.urlBase = url_with_path(out.host, decodedP);

    // Relative fall-back: a name that does not exist under the root is
    // looked for beside the referring page.
    const VPath asked{VPath::Root, chemin1};
    if (!tree.isFile(asked) && !tree.isFolder(asked))
        chemin1 = to_backslashes(out.referer + u'\\' + decodedP);

    if (chemin1.contains(u'?') && !chemin1.contains(QLatin1String("qelta.jpg"), Qt::CaseInsensitive)) {
        out.champsGet.push_back({QStringLiteral("file"), chemin1.mid(1)});
        const qsizetype eol = R.indexOf(QLatin1String("\r\n"));
        QStringView line = QStringView(R).left(eol < 0 ? R.size() : eol);
        const qsizetype version = line.lastIndexOf(QLatin1String(" HTTP/1."), -1, Qt::CaseInsensitive);
        if (version > 0)
            line = line.left(version);
        const qsizetype q = line.indexOf(u'?');
        if (q >= 0)
            for (Champ& c : Headers(line, q + 1))
                out.champsGet.push_back(std::move(c));
    }

    if (chemin1.contains(QLatin1String("qelta.jpg"), Qt::CaseInsensitive)) {
        // The live image always lives in the home folder under one of its two
        // own names: nothing else of the home folder is reachable this way,
        // and no name taken from the request is ever written there.
        const bool small = chemin1.contains(QLatin1String("smallqelta.jpg"), Qt::CaseInsensitive);
        out.chemin1 = {VPath::Home, small ? QStringLiteral("\\smallqelta.jpg") : QStringLiteral("\\qelta.jpg")};
        return out;
    }
    if (chemin1.contains(QLatin1String("javacam.class"), Qt::CaseInsensitive)) {
        out.chemin1 = {VPath::Home, QStringLiteral("\\javacam.class")};
        return out;
    }
    const VPath F{VPath::Root, chemin1.startsWith(u'\\') ? chemin1 : u'\\' + chemin1};
    const bool isRoot = chemin1.isEmpty() || chemin1 == QLatin1String("\\");
    if (!tree.isFile(F) && !isRoot) {
        if (tree.isFolder(F)) {
            if (tree.isFile({VPath::Root, F.rel + QLatin1String("\\index.html")}))
                out.chemin1 = {VPath::Root, F.rel + QLatin1String("\\index.html")};
            else if (tree.isFile({VPath::Root, F.rel + QLatin1String("\\index.htm")}))
                out.chemin1 = {VPath::Root, F.rel + QLatin1String("\\index.htm")};
            else
                out.chemin1 = {VPath::Root, F.rel + u'\\'};
        } else {
            out.chemin1 = F;
        }
    } else {
        out.chemin1 = F;
    }
    return out;
}

PostRequest method_POST(QStringView requestText)
{
    PostRequest out;
    const QString R = requestText.toString();
    const QString lower = R.toLower();
    // The target is looked for in the served tree only. Targets named the
    // old way, from the home folder down ("/YourWebSite/..."), still reach
    // the same files.
    QString target = decoded(request_path(lower));
    target.replace(u'/', u'\\');
    while (target.startsWith(u'\\'))
        target.remove(0, 1);
    if (target.compare(QLatin1String("yourwebsite"), Qt::CaseInsensitive) == 0
        || target.startsWith(QLatin1String("yourwebsite\\"), Qt::CaseInsensitive))
        target.remove(0, 11);
    out.target = {VPath::Root, target.startsWith(u'\\') ? target : u'\\' + target};

    const qsizetype body = R.indexOf(QLatin1String("\r\n\r\n"));
    if (body >= 0)
        out.champsPost = Headers(R, body + 4);

    const qsizetype post = lower.indexOf(QLatin1String("post"));
    if (post >= 0) {
        qsizetype eol = R.indexOf(QLatin1String("\r\n"), post);
        out.getLine = R.mid(post, eol < 0 ? -1 : eol - post);
    }
    const std::optional<QString> host = header_value(R, QLatin1String("host"));
    if (host && valid_host(*host))
        out.host = *host;
    out.referer = header_value(R, QLatin1String("referer")).value_or(QString());
    return out;
}

bool valid_host(QStringView host)
{
    // RFC 3986 section 3.2.2: an IP literal in brackets or a registered name
    // (letters, digits, "-", ".", "_", "~"), then an optional port.
    if (host.isEmpty() || host.size() > 255)
        return false;
    qsizetype i = 0;
    if (host[0] == u'[') {
        const qsizetype close = host.indexOf(u']');
        if (close < 2)
            return false;
        for (i = 1; i < close; ++i) {
            const char16_t c = host[i].unicode();
            if (!(isAsciiHex(c) || c == u':' || c == u'.'))
                return false;
        }
        i = close + 1;
    } else {
        for (; i < host.size() && host[i] != u':'; ++i) {
            const char16_t c = host[i].unicode();
            if (!(isAsciiAlnum(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~'))
                return false;
        }
        if (i == 0)
            return false;
    }
    if (i == host.size())
        return true;
    if (host[i] != u':' || host.size() - i - 1 < 1 || host.size() - i - 1 > 5)
        return false;
    for (++i; i < host.size(); ++i)
        if (host[i] < u'0' || host[i] > u'9')
            return false;
    return true;
}

} // namespace korvane::server
