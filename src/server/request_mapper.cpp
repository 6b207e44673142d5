#include "server/request_mapper.h"

#include "core/text.h"

namespace korvane::server {

namespace {

QString header_value(QStringView text, QStringView lower, QLatin1String name)
{
    const qsizetype at = lower.indexOf(name);
    if (at < 0)
        return {};
    const qsizetype from = at + name.size();
    qsizetype to = text.indexOf(QLatin1String("\r\n"), from);
    if (to < 0)
        to = text.size();
    return text.mid(from, to - from).toString();
}

bool has_header(QStringView lower, QLatin1String name)
{
    return lower.contains(name);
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

GetRequest method_GET(QStringView requestText, const ServedTree& tree, QString& lastHost)
{
    GetRequest out;
    const QString R = convert_accent(requestText.toString());
    const QString lower = R.toLower();

    if (has_header(lower, QLatin1String("host: ")))
        lastHost = header_value(R, lower, QLatin1String("host: "));
    out.host = lastHost;
    out.urlBase = QLatin1String("http://") + out.host;

    const QString P = request_path(lower);
    const QString decodedP = decoded(P);
    QString chemin1 = decodedP;

    if (has_header(lower, QLatin1String("referer: "))) {
        out.referer = header_value(R, lower, QLatin1String("referer: "));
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
        // The live image always lives in the home folder, under its own
        // name: whatever folders the request names, only the file name counts.
        QString name = chemin1.left(chemin1.indexOf(u'?') < 0 ? chemin1.size() : chemin1.indexOf(u'?'));
        name = name.mid(name.lastIndexOf(u'\\') + 1);
        out.chemin1 = {VPath::Home, u'\\' + name};
        return out;
    }
    if (chemin1.contains(QLatin1String("javacam.class"), Qt::CaseInsensitive)) {
        out.chemin1 = {VPath::Home, chemin1.startsWith(u'\\') ? chemin1 : u'\\' + chemin1};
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

PostRequest method_POST(QStringView requestText, QString& lastHost)
{
    PostRequest out;
    const QString R = requestText.toString();
    const QString lower = R.toLower();
    const QString P = request_path(lower);
    out.target = {VPath::Home, u'\\' + decoded(P)};

    const qsizetype body = R.indexOf(QLatin1String("\r\n\r\n"));
    if (body >= 0)
        out.champsPost = Headers(R, body + 4);

    const qsizetype post = lower.indexOf(QLatin1String("post"));
    if (post >= 0) {
        qsizetype eol = R.indexOf(QLatin1String("\r\n"), post);
        out.getLine = R.mid(post, eol < 0 ? -1 : eol - post);
    }
    if (has_header(lower, QLatin1String("host: ")))
        lastHost = header_value(R, lower, QLatin1String("host: "));
    out.host = lastHost;
    if (has_header(lower, QLatin1String("referer: ")))
        out.referer = header_value(R, lower, QLatin1String("referer: "));
    return out;
}

} // namespace korvane::server
