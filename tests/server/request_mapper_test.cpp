/*
 * Drives the request mapping functions on request text. detect_method picks the verb from the
 * start of the request line. method_GET turns a GET into a path under the served tree or the home
 * folder, with its host, referer, base address and query fields, and method_POST does the same for
 * a POST target and its form fields. Each case builds a fresh temporary tree, so whether a folder
 * holds an index page can decide the mapping.
 */
#include "server/request_mapper.h"

#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace korvane::server;

namespace {

void write(const QString& path, const QByteArray& bytes = "x")
{
    write_test_file(path, bytes);
}

// A served tree in a temporary home folder: Menu 1 holds a photo and no index page, Menu 2 holds
// index.html and another file, and Empty holds only index.htm.
struct Tree {
    QTemporaryDir tmp;
    // home and root are set from tmp in declaration order, so tmp must stay declared first and
    // tree after both.
    QString home = tmp.path();
    QString root = home + "/YourWebSite";
    ServedTree tree{home, root};
    Tree()
    {
        tree.createDefaultTree();
        write(root + "/Menu 1/Photo.JPG");
        write(root + "/Menu 2/index.html");
        write(root + "/Menu 2/other.txt");
        write(root + "/Empty/index.htm");
    }
};

// Builds a GET request line, then extraHeaders, then the blank line. By default a Host header is
// sent, so urlBase is built from it.
QString get(const char* path, const char* extraHeaders = "Host: cam.example:801\r\n")
{
    return QStringLiteral("GET %1 HTTP/1.1\r\n%2\r\n").arg(QString::fromUtf8(path), QString::fromUtf8(extraHeaders));
}

} // namespace

TEST(DetectMethod, FirstTwentyFiveCharacters)
{
    // Only the first 25 characters are looked at: in the OPTIONS row the "get" starts at index 27,
    // past them, so no method is found. The rows also show that "post" outranks a leading GET and
    // that the "get" inside "/budget" does not displace HEAD.
    const struct { const char* text; Method m; } rows[] = {
        {"GET / HTTP/1.0", Method::Get},
        {"POST /form HTTP/1.0", Method::Post},
        {"HEAD /budget HTTP/1.0", Method::Head},
        {"HEAD / HTTP/1.0", Method::Head},
        {"PUT /x HTTP/1.0", Method::None},
        {"OPTIONS /abcdefghijklmnopq/get HTTP/1.0", Method::None},
        {"GET /post HTTP/1.0", Method::Post},
    };
    for (const auto& r : rows)
        EXPECT_EQ(detect_method(QString::fromUtf8(r.text)), r.m) << r.text;
}

TEST(MethodGet, MapsPathsOntoTheServedTree)
{
    Tree t;
    // Expected paths are lower-cased, percent-decoded and written with backslashes. A folder
    // without an index page ends in a backslash so that it is listed, while a folder holding one
    // names it.
    const struct { const char* path; VPath::Base base; const char* rel; } rows[] = {
        {"/Menu%201/Photo.JPG", VPath::Root, "\\menu 1\\photo.jpg"},
        {"/", VPath::Root, "\\"},
        {"/menu%201", VPath::Root, "\\menu 1\\"},                 // no index page: listed
        {"/menu%202", VPath::Root, "\\menu 2\\index.html"},       // default document
        {"/menu%202/", VPath::Root, "\\menu 2\\"},                // final "/" and a file: listed
        {"/empty", VPath::Root, "\\empty\\index.htm"},
        {"/empty/", VPath::Root, "\\empty\\"},                    // a final "/" always lists
        {"/nothing.html", VPath::Root, "\\nothing.html"},
        {"/QELTA.JPG", VPath::Home, "\\qelta.jpg"},
        {"/qelta.jpg?1234", VPath::Home, "\\qelta.jpg"},
        {"/menu%201/smallqelta.jpg", VPath::Home, "\\smallqelta.jpg"},
        {"/x/../../etc/qelta.jpg", VPath::Home, "\\qelta.jpg"},
        {"/javacam.class", VPath::Home, "\\javacam.class"},
        // Only the live image's own two names reach the home folder.
        {"/secret.txt?qelta.jpg", VPath::Home, "\\qelta.jpg"},
        {"/Menu%201/SECRET.TXT?x=QELTA.JPG", VPath::Home, "\\qelta.jpg"},
        {"/anything-smallqelta.jpg?1", VPath::Home, "\\smallqelta.jpg"},
        {"/x12345qelta.jpg", VPath::Home, "\\qelta.jpg"},
        {"/.bashrc?javacam.class", VPath::Home, "\\javacam.class"},
    };
    for (const auto& r : rows) {
        const GetRequest g = method_GET(get(r.path), t.tree, "10.0.0.1:801");
        EXPECT_EQ(g.chemin1.base, r.base) << r.path;
        EXPECT_EQ(g.chemin1.rel, QString::fromUtf8(r.rel)) << r.path;
    }
}

TEST(MethodGet, HostRefererAndQueryFields)
{
    Tree t;
    // The query's two fields come at indexes 1 and 2 of three entries; "+" is read as a space and
    // %21 is decoded.
    GetRequest g = method_GET(get("/menu%201/?a=1&b=x+y%21", "Host: cam:801\r\nReferer: http://cam:801/menu%201/\r\n"),
                              t.tree, "10.0.0.1:801");
    EXPECT_EQ(g.host, "cam:801");
    EXPECT_EQ(g.referer, "/menu 1/") << "decoded, as the request path is";
    ASSERT_EQ(g.champsGet.size(), 3u);
    EXPECT_EQ(g.champsGet[1].Nom, "a");
    EXPECT_EQ(g.champsGet[1].Valeur, "1");
    EXPECT_EQ(g.champsGet[2].Valeur, "x y!");

    // A request without Host gets the address it came in on, never the Host
    // of an earlier request.
    g = method_GET(QStringLiteral("GET / HTTP/1.0\r\n\r\n"), t.tree, "10.0.0.1:801");
    EXPECT_EQ(g.urlBase, "http://10.0.0.1:801");
}

TEST(MethodGet, OnlyAWellFormedHostHeaderAtTheStartOfALine)
{
    Tree t;
    // The Host value must begin its own line inside the header block and hold only host
    // characters; a six-digit or non-numeric port is refused. Any refusal makes the third
    // argument, the local address, the host.
    const struct { const char* what; const char* headers; const char* host; } rows[] = {
        {"plain", "Host: cam.example:801\r\n", "cam.example:801"},
        {"any case, no space", "hOsT:cam\r\n", "cam"},
        {"IPv6 literal", "Host: [::1]:8080\r\n", "[::1]:8080"},
        {"another header's tail", "X-Forwarded-Host: evil.example\r\n", "10.0.0.1:801"},
        {"inside a value", "User-Agent: x host: evil.example\r\n", "10.0.0.1:801"},
        {"markup", "Host: <script>alert(1)</script>\r\n", "10.0.0.1:801"},
        {"quote", "Host: a'b\r\n", "10.0.0.1:801"},
        {"path", "Host: a/b\r\n", "10.0.0.1:801"},
        {"bad port", "Host: cam:80x\r\n", "10.0.0.1:801"},
        {"port too long", "Host: cam:123456\r\n", "10.0.0.1:801"},
        {"empty", "Host: \r\n", "10.0.0.1:801"},
        {"after the header block", "\r\nHost: late.example\r\n", "10.0.0.1:801"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(method_GET(get("/", r.headers), t.tree, "10.0.0.1:801").host, QLatin1String(r.host)) << r.what;
    // The referring page is matched the same way.
    EXPECT_TRUE(method_GET(get("/", "X-Referer: /menu%201/\r\n"), t.tree, "h").referer.isEmpty());
}

// Finding the address a request came in on costs a system call: it is asked
// for when, and only when, the request has no usable Host header.
TEST(MethodGet, AsksForTheLocalAddressOnlyWithoutAUsableHost)
{
    Tree t;
    // The lambda does the local-address lookup; asked counts its calls, and the urlBase column
    // shows its result used only when Host is unusable.
    const struct { const char* what; const char* headers; bool asked; const char* urlBase; } rows[] = {
        {"a Host", "Host: cam:801\r\n", false, "http://cam:801/menu 1/"},
        {"no Host", "", true, "http://10.0.0.9:8001/menu 1/"},
        {"bad Host", "Host: a/b\r\n", true, "http://10.0.0.9:8001/menu 1/"},
        {"Host after the header block", "\r\nHost: cam\r\n", true, "http://10.0.0.9:8001/menu 1/"},
    };
    for (const auto& r : rows) {
        int asked = 0;
        const GetRequest g = method_GET(get("/menu%201/", r.headers), t.tree, [&asked] {
            ++asked;
            return QStringLiteral("10.0.0.9:8001");
        });
        EXPECT_EQ(asked, r.asked ? 1 : 0) << r.what;
        EXPECT_EQ(g.urlBase, QLatin1String(r.urlBase)) << r.what;
    }
}

TEST(MethodGet, FolderBaseAddressCarriesThePath)
{
    Tree t;
    const QString host = "10.0.0.1:801";
    // The root gives the bare scheme and host with no trailing slash; folder requests append the
    // decoded path and keep the query.
    EXPECT_EQ(method_GET(get("/"), t.tree, host).urlBase, "http://cam.example:801");
    EXPECT_EQ(method_GET(get("/menu%201/"), t.tree, host).urlBase, "http://cam.example:801/menu 1/");
    EXPECT_EQ(method_GET(get("/dir/?browser=no"), t.tree, host).urlBase, "http://cam.example:801/dir/?browser=no");
}

TEST(MethodGet, AccentsAndEscapes)
{
    Tree t;
    write(t.root + QString::fromUtf8("/Caf\xC3\xA9.txt"));
    const QString host = "10.0.0.1:801";
    // Two escapes of the accented name give the same lower-cased path, and resolve finds the file
    // whatever the case of the request.
    EXPECT_EQ(method_GET(get("/caf%C3%A9.txt"), t.tree, host).chemin1.rel, QString::fromUtf8("\\caf\xC3\xA9.txt"));
    EXPECT_EQ(method_GET(get("/caf%E9.txt"), t.tree, host).chemin1.rel, QString::fromUtf8("\\caf\xC3\xA9.txt"));
    EXPECT_EQ(t.tree.resolve(method_GET(get("/CAF%C3%A9.TXT"), t.tree, host).chemin1).kind,
              korvane::core::PathKind::File);
}

TEST(MethodPost, TargetAndFields)
{
    // The target is lower-cased and placed under the root; the form body is split at "&", with "+"
    // read as a space and %2C decoded.
    const PostRequest p = method_POST(
        QStringLiteral("POST /Form HTTP/1.0\r\nHost: h\r\nContent-Length: 32\r\n\r\nname=Jean+Dupont&city=Paris%2C+FR"));
    EXPECT_EQ(p.target.base, VPath::Root);
    EXPECT_EQ(p.target.rel, "\\form");
    ASSERT_EQ(p.champsPost.size(), 2u);
    EXPECT_EQ(p.champsPost[0].Nom, "name");
    EXPECT_EQ(p.champsPost[0].Valeur, "Jean Dupont");
    EXPECT_EQ(p.champsPost[1].Valeur, "Paris, FR");
    EXPECT_EQ(p.getLine, "POST /Form HTTP/1.0");
    EXPECT_EQ(p.host, "h");
}

TEST(MethodPost, TargetsStayInTheServedTree)
{
    // Every POST target is put under the root: a leading site-folder name is dropped, and ".." is
    // kept in rel for resolve to refuse.
    const struct { const char* path; const char* rel; } rows[] = {
        {"/menu%201/a.txt", "\\menu 1\\a.txt"},
        {"/YourWebSite/Menu%201/a.txt", "\\menu 1\\a.txt"}, // named from the home folder, as it used to be
        {"/yourwebsite", "\\"},
        {"/.bashrc", "\\.bashrc"},
        {"/../secret.txt", "\\..\\secret.txt"}, // refused when resolved
    };
    for (const auto& r : rows) {
        const PostRequest p = method_POST(QStringLiteral("POST %1 HTTP/1.0\r\n\r\n").arg(QLatin1String(r.path)));
        EXPECT_EQ(p.target.base, VPath::Root) << r.path;
        EXPECT_EQ(p.target.rel, QLatin1String(r.rel)) << r.path;
    }
}
