#include "server/request_mapper.h"

#include "core/text.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace korvane::server {

namespace {

// The values of the Host and Referer headers. Only a line that starts with
// the name counts (RFC 7230 section 3.2), so "X-Forwarded-Host:" is not
// "Host:", and only the header block is looked at, not a posted body; the
// first line of each name is taken. Both come from one pass over the block.
struct HostAndReferer {
    std::optional<QStringView> host;
    std::optional<QStringView> referer;
};

HostAndReferer host_and_referer(QStringView text)
{
    HostAndReferer out;
    const auto value_of = [](QStringView line, QLatin1String name) -> std::optional<QStringView> {
        if (line.size() <= name.size() || line[name.size()] != u':'
            || index_nocase(line.left(name.size()), name) != 0)
            return std::nullopt;
        QStringView value = line.mid(name.size() + 1);
        while (!value.isEmpty() && (value.front() == u' ' || value.front() == u'\t'))
            value = value.mid(1);
        while (!value.isEmpty() && (value.back() == u' ' || value.back() == u'\t'))
            value.chop(1);
        return value;
    };
    qsizetype pos = text.indexOf(u'\n');
    while (pos >= 0 && pos + 1 < text.size() && !(out.host && out.referer)) {
        const qsizetype start = pos + 1;
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        QStringView line = text.mid(start, end - start);
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            break; // end of the header block
        if (!out.host)
            out.host = value_of(line, QLatin1String("host"));
        if (!out.referer)
            out.referer = value_of(line, QLatin1String("referer"));
        pos = end;
    }
    return out;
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
    if (!p.contains(u'%'))
        return p;
    return Unescape(p).value_or(p);
}

// The base address of a folder: the host and the decoded request path with
// forward slashes. Only the path part has its runs of slashes merged, so the
// "//" of the scheme stays. Built in one buffer, as it is for every request.
QString url_with_path(QStringView host, QStringView path)
{
    QString out(7 + host.size() + 1 + path.size(), Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* p = begin;
    for (const char16_t c : u"http://")
        if (c != 0)
            *p++ = c;
    bool slash = false;
    const auto put = [&p, &slash](char16_t c) {
        if (c == u'\\')
            c = u'/';
        if (c == u'/' && slash)
            return;
        slash = c == u'/';
        *p++ = c;
    };
    for (const QChar c : host)
        put(c.unicode());
    put(u'/');
    for (const QChar c : path)
        put(c.unicode());
    out.truncate(p - begin);
    return out;
}

// Whether the request holds a UTF-8 escape of an accented letter ("%C").
bool has_accent_escape(QStringView text)
{
    for (qsizetype i = text.indexOf(u'%'); i >= 0 && i + 1 < text.size(); i = text.indexOf(u'%', i + 1))
        if (text[i + 1] == u'C')
            return true;
    return false;
}

// The path of a request line: from after the first '/' to the protocol
// version ("HTTP/1." in any case) or, without one, to the first space or
// line end. The same positions in a request and in its lower-cased text:
// every character a request can hold (decoded from Windows-1252)
// lower-cases to one character.
QStringView path_span(QStringView text)
{
    const qsizetype slash = text.indexOf(u'/');
    const qsizetype start = slash + 1;
    qsizetype end = index_nocase(text, QLatin1String("http/1."), 6);
    if (end < start) {
        end = start;
        while (end < text.size() && text[end] != u' ' && text[end] != u'\r' && text[end] != u'\n')
            ++end;
    }
    return text.mid(start, end - start);
}

} // namespace

Method detect_method(QStringView request)
{
    // HEAD (RFC 1945 section 8.2) is the GET answer without its body; its
    // name is matched exactly, before the substring search below could take
    // a path containing "get" for a GET.
    if (request.startsWith(QLatin1String("HEAD ")))
        return Method::Head;
    // Lower-cased into a small buffer; no other letter than the ASCII
    // capitals lower-cases onto one of "get" or "post".
    char16_t head[25];
    const qsizetype n = std::min<qsizetype>(request.size(), 25);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = request[i].unicode();
        head[i] = c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
    }
    const auto has = [&head, n](std::u16string_view word) {
        return std::u16string_view(head, std::size_t(n)).find(word) != std::u16string_view::npos;
    };
    if (has(u"post"))
        return Method::Post;
    if (has(u"get"))
        return Method::Get;
    return Method::None;
}

QString request_path(QStringView lower)
{
    return core::trim_spaces(path_span(lower));
}

QString lower_request_path(QStringView text)
{
    return core::trim_spaces(path_span(text)).toLower();
}

GetRequest method_GET(QStringView requestText, const ServedTree& tree, const HostSource& defaultHost)
{
    GetRequest out;
    // Accented letters sent as UTF-8 escapes are rare: the request is copied
    // only to replace them.
    QString converted;
    QStringView R = requestText;
    if (has_accent_escape(R)) {
        converted = convert_accent(R.toString());
        R = converted;
    }

    // The Host value goes into the links of folder pages: only a well-formed
    // one is taken, and only for this request. Without one, the links name
    // the address the request came in on.
    const HostAndReferer headers = host_and_referer(R);
    if (headers.host && valid_host(*headers.host))
        out.host = headers.host->toString();
    else
        out.host = defaultHost();

    const QString P = lower_request_path(R);
    const QString decodedP = decoded(P);

    if (headers.referer) {
        // Browsers send the referring address %-escaped ("menu%201"); it is
        // compared with the decoded request path, so it is decoded too.
        out.referer = decoded(headers.referer->toString());
        out.referer.remove(QLatin1String("http://") + out.host);
    }
    QString chemin1 = to_backslashes(decodedP);

    out.urlBase = P.isEmpty() ? QLatin1String("http://") + out.host : url_with_path(out.host, decodedP);

    // Relative fall-back: a name that does not exist under the root is
    // looked for beside the referring page.
    const VPath asked{VPath::Root, chemin1};
    if (!tree.isFile(asked) && !tree.isFolder(asked)) {
        chemin1 = to_backslashes(out.referer + u'\\' + decodedP);
        out.direct = false;
    }

    const bool live = contains_nocase(chemin1, QLatin1String("qelta.jpg"));
    if (chemin1.contains(u'?') && !live) {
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

    if (live) {
        // The live image always lives in the home folder under one of its two
        // own names: nothing else of the home folder is reachable this way,
        // and no name taken from the request is ever written there.
        const bool small = contains_nocase(chemin1, QLatin1String("smallqelta.jpg"));
        out.chemin1 = {VPath::Home, small ? QStringLiteral("\\smallqelta.jpg") : QStringLiteral("\\qelta.jpg")};
        return out;
    }
    if (contains_nocase(chemin1, QLatin1String("javacam.class"))) {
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
    const HostAndReferer headers = host_and_referer(R);
    if (headers.host && valid_host(*headers.host))
        out.host = headers.host->toString();
    if (headers.referer)
        out.referer = headers.referer->toString();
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
