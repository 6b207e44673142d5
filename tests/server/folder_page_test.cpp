// The folder pages are read in one pass and written as bytes; these tests
// hold them to the pages the QDir/QString version made, byte for byte, on a
// table of folders. That version is kept below as the reference.
#include "server/folder_page.h"
#include "server/http_text.h"
#include "server/responder.h"

#include "core/program_state.h"
#include "core/text.h"

#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace korvane;
using namespace korvane::server;

namespace reference {

// Both separators count, since the bases passed in mix web slashes and backslashes.
bool ends_with_separator(const QString& s)
{
    return s.endsWith(u'\\') || s.endsWith(u'/');
}

// Without QDir::Hidden, names starting with a dot are left out; entries are sorted by name with
// case ignored.
QFileInfoList files_of(const QString& folder)
{
    return QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

// A null link gives plain text with no anchor, as the [Root] row uses; closeAnchor false leaves
// out the closing </A>, as the sub-folder rows do, and the pages under test must give the same
// bytes.
QString folder_row(const QString& base, const QString& link, const QString& text, bool closeAnchor)
{
    QString row = QLatin1String("<TR><TD width=20><IMG src='") + base + QLatin1String("Vyx_Folder.gif'></TD><TD>");
    if (link.isNull())
        return row + text + QLatin1String("</TD></TR>");
    row += QLatin1String("<A HREF='") + link + QLatin1String("' target='_self'>") + text;
    if (closeAnchor)
        row += QLatin1String("</A>");
    return row + QLatin1String("</TD></TR>");
}

// The style block at the head of every full folder page.
const QLatin1String kStyle("<STYLE TYPE=\"text/css\"><!--BODY{margin-top:0;margin-left:8}"
                           "TD{font-family:Arial;font-size:12px;color:#000000;margin-top:0;margin-left:8}"
                           "A{font-size:9px;color:#9A0000;font-family:ms sans serif;font-weight:bold;"
                           "text-decoration:underline;}--></STYLE>");

// The fixed line added after the outer table.
const QLatin1String kCredit("<center>Provided by <a href='https://korvane.example/' target='_blank'>Korvane</a>"
                            "</center>");

// Every file is counted, but rows are written only for the first kMaxListedFiles; with
// kMaxListedFiles + 3 files the heading states the full count over kMaxListedFiles rows.
QString file_table(const QString& folder, const QString& base)
{
    QString rows;
    int count = 0;
    for (const QFileInfo& f : files_of(folder)) {
        ++count;
        // continue, not break, so the count goes on past the limit and the heading shows the real
        // total.
        if (count > kMaxListedFiles)
            continue;
        const QString name = core::html_escape(f.fileName());
        rows += QLatin1String("<TR><TD width=20><IMG src='") + base + QLatin1String("Vyx_Feuille.gif'></TD><TD><A HREF='")
            + base + name + QLatin1String("' target='_self'>") + name + QLatin1String("</A></TD><TD ALIGN=RIGHT>")
            + QString::number(f.size()) + QLatin1String("</TD></TR>");
    }
    // 0 gives "No Files", 1 gives "File", and 7 gives "7 Files".
    const QString heading = count == 0 ? QStringLiteral("No Files")
        : count == 1                   ? QStringLiteral("File")
                                       : QString::number(count) + QLatin1String(" Files");
    return QLatin1String("<TABLE align=left width=100%><TR height=20 bgcolor=Red><TD>&nbsp;</TD><TD><b>") + heading
        + QLatin1String("</b></TD><TD align=right><b>Size</b></TD></TR>") + rows + QLatin1String("</TABLE>");
}

// A backslash is added when the base has no final separator, then the base is escaped; file names
// are escaped inside file_table.
QString lister_fichiers(const QString& folder, QString base)
{
    if (!ends_with_separator(base))
        base += u'\\';
    return file_table(folder, core::html_escape(base));
}

// One line per file, base + name + '@' + size + "@toto"; names are not escaped here, unlike in the
// HTML pages.
QString lister_fichiers_nobrowser(const QString& folder, QString base)
{
    base.remove(QLatin1String("?browser=no"));
    if (!ends_with_separator(base))
        base += u'\\';
    QString out;
    int count = 0;
    for (const QFileInfo& f : files_of(folder)) {
        // break, so kMaxListedFiles + 3 files give exactly kMaxListedFiles lines.
        if (++count > kMaxListedFiles)
            break;
        out += base + f.fileName() + u'@' + QString::number(f.size()) + QLatin1String("@toto\n");
    }
    return out;
}

QString repertoire(const QString& displayPath, const QString& folder, QString base, const QString& currentIp,
                   quint16 port)
{
    // "browser=no" anywhere in the display path, in any case, gives the plain list in place of the
    // page.
    if (displayPath.contains(QLatin1String("browser=no"), Qt::CaseInsensitive))
        return lister_fichiers_nobrowser(folder, base);
    if (!ends_with_separator(base))
        base += u'\\';
    // Escaped once here; file_table gets the escaped base and does not escape it again.
    base = core::html_escape(base);

    // Final separators are dropped, then the text after the last one is kept:
    // "/srv/YourWebSite\menu 1\" gives "menu 1", and a path with no separator stays whole because
    // lastIndexOf returns -1.
    QString trimmed = displayPath;
    while (ends_with_separator(trimmed))
        trimmed.chop(1);
    const qsizetype sep = std::max(trimmed.lastIndexOf(u'\\'), trimmed.lastIndexOf(u'/'));
    const QString name = core::html_escape(trimmed.mid(sep + 1));

    QString rows;
    QString parent = base.left(base.size() - 1);
    while (!parent.isEmpty() && !ends_with_separator(parent))
        parent.chop(1);
    if (parent != QLatin1String("http://"))
        rows += folder_row(base, parent, QStringLiteral("[Parent]"), true);
    else
        rows += folder_row(base, QString(), QStringLiteral("[Root]"), true);
    // Sub-folders, hidden ones left out and sorted with case ignored, each a row linking to base
    // plus its escaped name.
    const QStringList subfolders
        = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& s : subfolders) {
        const QString escaped = core::html_escape(s);
        rows += folder_row(base, base + escaped, escaped, false);
    }

    // The header row holds a refresh link to currentIp and port, and the escaped name of the
    // folder.
    const QString folderTable
        = QLatin1String("<TABLE width=\"100%\"><TR height=20 bgcolor=Red><TD align=center width=12><a href=\"http://")
        + currentIp + u':' + QString::number(port)
        + QLatin1String("/\"><img src=\"Vyx_refresh.gif\" onclick=\"window.location.reload()\" alt=\"Refresh\" "
                        "border=0></a></TD><TD><b>Directories (of ")
        + name + QLatin1String(")</b></TD></TR>") + rows + QLatin1String("</TABLE>");

    return kStyle + QLatin1String("<CENTER><TABLE border=1 width=\"100%\" align=center><TR><TD>") + folderTable
        + QLatin1String("</TD></TR><TR><TD>") + file_table(folder, base)
        + QLatin1String("</TD></TR></TABLE></CENTER>") + kCredit;
}

} // namespace reference

namespace {

// Creates an entry whose name is given as raw bytes (which need not be UTF-8).
void make_raw(const QString& dir, const QByteArray& name, const QByteArray& bytes = "x")
{
    QDir().mkpath(dir);
    // Only the folder goes through QFile::encodeName; the name is appended as raw bytes, so it
    // need not be valid in any encoding.
    const QByteArray path = QFile::encodeName(dir) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
    ::close(fd);
}

void make_dir_raw(const QString& dir, const QByteArray& name)
{
    QDir().mkpath(dir);
    ASSERT_EQ(::mkdir((QFile::encodeName(dir) + '/' + name).constData(), 0755), 0);
}

// The target is written into the link as given, so a relative target such as "target.txt" stays
// relative to the link's folder.
void link(const QString& target, const QString& at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
}

// Where two pages first differ, with a little of each around it: a
// megabyte page printed whole would say nothing.
::testing::AssertionResult same_bytes(const QByteArray& got, const QByteArray& expected)
{
    if (got == expected)
        return ::testing::AssertionSuccess();
    // On a mismatch, finds the first differing byte and shows 160 bytes of each page from 60
    // before it; the percent-encoding keeps the listed punctuation readable and shows control and
    // non-ASCII bytes as %XX.
    qsizetype at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    const qsizetype from = std::max<qsizetype>(0, at - 60);
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << expected.size()
                                         << ", first difference at " << at << "\n got: "
                                         << got.mid(from, 160).toPercentEncoding(" <>'\"&=/:;!?()[]{}@_-.,\\")
                                                .constData()
                                         << "\n expected: "
                                         << expected.mid(from, 160)
                                                .toPercentEncoding(" <>'\"&=/:;!?()[]{}@_-.,\\")
                                                .constData();
}

// fill makes the folder under test, or leaves it absent; outside is a sibling folder for link
// targets.
struct Case {
    const char* what;
    std::function<void(const QString& dir, const QString& outside)> fill;
};

const Case kCases[] = {
    {"empty folder", [](const QString& d, const QString&) { QDir().mkpath(d); }},
    {"folder that does not exist", [](const QString&, const QString&) {}},
    {"one file", [](const QString& d, const QString&) { write_test_file(d + "/only.txt", "12345"); }},
    {"one sub-folder, no file", [](const QString& d, const QString&) { QDir().mkpath(d + "/Sub"); }},
    {"files and folders, spaces and markup",
     [](const QString& d, const QString&) {
         write_test_file(d + "/My File.txt", "hello");
         write_test_file(d + "/<b>'x'&\"y\".html", "1");
         write_test_file(d + "/a b c", "");
         write_test_file(d + "/Menu 1/inside.txt");
         QDir().mkpath(d + "/Photos <2024> & 'more'");
         QDir().mkpath(d + "/zeta");
     }},
    {"accents, symbols outside Windows-1252, and beyond the BMP",
     [](const QString& d, const QString&) {
         write_test_file(d + QString::fromUtf8("/été.txt"), "ab");
         write_test_file(d + QString::fromUtf8("/Éclair.txt"), "abc");
         write_test_file(d + QString::fromUtf8("/prix €.txt"), "abcd");
         write_test_file(d + QString::fromUtf8("/Привет.txt"), "abcde");
         write_test_file(d + QString::fromUtf8("/日本語.txt"), "");
         write_test_file(d + QString::fromUtf8("/smile 😀.txt"), "1");
         write_test_file(d + QString::fromUtf8("/Straße"), "1");
         write_test_file(d + QString::fromUtf8("/ſ long s"), "1");
         write_test_file(d + QString::fromUtf8("/İstanbul"), "1");
         write_test_file(d + QString::fromUtf8("/µ micro"), "1");
         write_test_file(d + QString::fromUtf8("/ǅ title"), "1");
         write_test_file(d + "/Zulu", "1");
         write_test_file(d + "/_under", "1");
         write_test_file(d + "/~tilde", "1");
         write_test_file(d + "/[bracket]", "1");
         QDir().mkpath(d + QString::fromUtf8("/Dossier été"));
         QDir().mkpath(d + QString::fromUtf8("/Папка"));
     }},
    {"names that are not UTF-8",
     [](const QString& d, const QString&) {
         make_raw(d, QByteArray("caf\xe9.txt"), "12");      // Latin-1 é
         make_raw(d, QByteArray("bad\xff\xfe"), "123");
         make_raw(d, QByteArray("cut\xc3"), "1234");         // a sequence cut short
         make_raw(d, QByteArray("over\xc0\xaf"), "12345");   // an overlong '/'
         make_raw(d, QByteArray("plain.txt"), "1");
         make_dir_raw(d, QByteArray("dir\xe9"));
     }},
    {"hidden files and folders",
     [](const QString& d, const QString&) {
         write_test_file(d + "/.hidden", "secret");
         write_test_file(d + "/.htaccess", "x");
         write_test_file(d + "/visible.txt", "x");
         QDir().mkpath(d + "/.git/objects");
         QDir().mkpath(d + "/shown");
         write_test_file(d + "/..dots", "x");
     }},
    {"symbolic links",
     [](const QString& d, const QString& outside) {
         write_test_file(d + "/target.txt", "0123456789");
         QDir().mkpath(d + "/realdir");
         write_test_file(outside + "/far.bin", QByteArray(777, 'z'));
         link(d + "/target.txt", d + "/link to file");
         link("target.txt", d + "/relative link");
         link(d + "/realdir", d + "/link to dir");
         link(d + "/missing", d + "/broken link");
         link(outside + "/far.bin", d + "/outside link");
         link(outside, d + "/outside dir link");
         // A link that points to itself.
         link(d + "/loop", d + "/loop");
         link(d + "/target.txt", d + "/.hidden link");
     }},
    {"pipes and sockets are not files",
     [](const QString& d, const QString&) {
         write_test_file(d + "/real.txt", "1");
         // A named pipe beside a regular file.
         ASSERT_EQ(::mkfifo(QFile::encodeName(d + "/pipe").constData(), 0644), 0);
     }},
    {"names that differ only in case",
     [](const QString& d, const QString&) {
         // Enough of them that the sort is not only an insertion sort.
         for (const char* stem : {"abcd", "abce"}) {
             // Each bit of the mask upper-cases one of the first four letters: two stems give 32
             // names, each file's size equals its mask, and masks divisible by 3 also get a
             // folder.
             for (int mask = 0; mask < 16; ++mask) {
                 QString name = QString::fromLatin1(stem);
                 for (int i = 0; i < 4; ++i)
                     if (mask & (1 << i))
                         name[i] = name[i].toUpper();
                 write_test_file(d + '/' + name, QByteArray(mask, 'x'));
                 if (mask % 3 == 0)
                     QDir().mkpath(d + "/dir " + name);
             }
         }
     }},
    {"sizes past 4 GiB, digits and punctuation",
     [](const QString& d, const QString&) {
         write_test_file(d + "/10.txt", "");
         write_test_file(d + "/9.txt", "");
         write_test_file(d + "/-dash", "");
         write_test_file(d + "/a.b.c", "");
         QFile big(d + "/big.iso");
         ASSERT_TRUE(big.open(QIODevice::WriteOnly));
         // resize on a new file leaves a hole, so the size goes past what 32 bits hold without
         // writing the data.
         ASSERT_TRUE(big.resize(5'000'000'123LL)); // sparse
     }},
    {"more files than are listed",
     [](const QString& d, const QString&) {
         QDir().mkpath(d);
         // Names come from (i * 7919) % 100003, so the order of creation is not the order of the
         // names; sizes cycle through 0 to 4.
         for (int i = 0; i < kMaxListedFiles + 3; ++i)
             make_raw(d, QStringLiteral("F%1.dat").arg((i * 7919) % 100003).toLatin1(), QByteArray(i % 5, 'x'));
         QDir().mkpath(d + "/sub");
     }},
};

struct Call {
    const char* what;
    const char* displaySuffix;
    const char* base;
};

// The addresses and paths the responder passes: the top, a sub-folder, an
// address with markup, the plain list.
const Call kCalls[] = {
    {"top of the site", "\\", "http://h"},
    {"sub-folder", "\\menu 1\\", "http://127.0.0.1:801/menu 1/"},
    {"base with markup and an accent", "\\x\\", "http://h<'\">&/caf\xc3\xa9/"},
    {"plain list", "\\dir?browser=no", "http://h/dir/?browser=no"},
    {"address without a separator", "\\", "h"},
    {"no address", "", ""},
};

// TearDown walks depth-first, so each folder's entries go before the folder; FTW_PHYS removes
// links themselves instead of following them, so the "outside dir link" is not walked into; 16 is
// nftw's limit on open descriptors.
struct FolderPages : ::testing::Test {
    QTemporaryDir tmp;
    // Names that are not UTF-8 are out of QDir's reach: the tree goes by bytes.
    void TearDown() override
    {
        ::nftw(QFile::encodeName(tmp.path()).constData(),
               [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
               FTW_DEPTH | FTW_PHYS);
    }
};

// Every case is listed under every call: the full page, the HTML file list and the plain list,
// each compared byte for byte with the reference QString after core::to_ansi.
TEST_F(FolderPages, SameBytesAsTheQDirVersion)
{
    for (const Case& c : kCases) {
        // The case's description becomes the folder name, so every path holds spaces and
        // punctuation.
        const QString dir = tmp.filePath(QString::fromLatin1(c.what));
        const QString outside = tmp.filePath(QStringLiteral("outside of ") + c.what);
        QDir().mkpath(outside);
        c.fill(dir, outside);
        for (const Call& call : kCalls) {
            SCOPED_TRACE(std::string(c.what) + " / " + call.what);
            const QString display = QStringLiteral("/srv/YourWebSite") + QString::fromUtf8(call.displaySuffix);
            const QString base = QString::fromUtf8(call.base);
            const QByteArray expected
                = core::to_ansi(reference::repertoire(display, dir, base, QStringLiteral("82.64.3.7"), 8001));
            const QByteArray got = repertoire_ansi(display, dir, base, QStringLiteral("82.64.3.7"), 8001);
            EXPECT_TRUE(same_bytes(got, expected));
            EXPECT_TRUE(same_bytes(lister_fichiers_ansi(dir, base), core::to_ansi(reference::lister_fichiers(dir, base))));
            EXPECT_TRUE(same_bytes(lister_fichiers_nobrowser_ansi(dir, base),
                                   core::to_ansi(reference::lister_fichiers_nobrowser(dir, base))));
        }
    }
}

// The whole answer on the wire, header and frame included, through the
// responder, for both templates and a login in the title.
TEST_F(FolderPages, WholeAnswerThroughTheResponder)
{
    const QString home = tmp.path();
    const QString root = home + "/YourWebSite";
    // The default tree is made first, then names with markup, beyond the BMP and not in UTF-8 are
    // added in "Menu 1".
    ServedTree tree{home, root};
    tree.createDefaultTree();
    write_test_file(root + "/Menu 1/<notes> & 'more'.txt", "123");
    write_test_file(root + QString::fromUtf8("/Menu 1/été 😀.txt"), "1234");
    make_raw(root + "/Menu 1", QByteArray("raw\xe9"), "12");
    core::Settings settings{tmp.filePath("settings.conf")};
    ServerHooks hooks;
    // The site page hook answers std::nullopt at once, which is the row where the site generator
    // did not answer.
    hooks.sitePage = [](const QString&, ServerHooks::PageDone done) { done(std::nullopt); };
    Responder responder{tree, settings, hooks};
    // The port and CurrentIP end up in the refresh link, so the reference is built with the same
    // 8003 and address.
    responder.listenPort = 8003;
    core::state().CurrentIP = "82.64.3.7";

    const struct {
        const char* what;
        const char* login;
        bool typeSite;
    } rows[] = {
        {"framed page", "", false},
        {"framed page with a login", "mar\xc3\xaf" "e <x>", false},
        {"plain page: the site generator did not answer", "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        settings.setValue("login", QString::fromUtf8(row.login));
        settings.setBool("TypeSite", row.typeSite);
        // The folder with and without a final separator, the root, and the plain list.
        for (const char* rel : {"\\menu 1\\", "\\menu 1", "\\", "\\menu 1?browser=no"}) {
            SCOPED_TRACE(rel);
            tree.beginRequest();
            const std::vector<Reply> replies
                = responder.envoyer_le_fichier({VPath::Root, QString::fromLatin1(rel)}, "http://h/menu 1/").replies;
            // Exactly one reply, whose head holds both the header and the whole body.
            ASSERT_EQ(replies.size(), 1u);

            const bool plainList = QByteArray(rel).contains("browser=no");
            const QString native = root + "/Menu 1";
            QByteArray body;
            if (plainList) {
                body = core::to_ansi(reference::lister_fichiers_nobrowser(native, "http://h/menu 1/"));
            } else {
                VPath p{VPath::Root, QString::fromLatin1(rel)};
                // The folder comes from tree.resolve, so the reference lists the same native
                // folder the responder picks for each form of the path.
                const QString folder = tree.resolve(p).native;
                const QString page
                    = reference::repertoire(root + p.rel, folder, "http://h/menu 1/", "82.64.3.7", 8003);
                const QString login = QString::fromUtf8(row.login);
                // The title is the login in upper case, or fixed text when the login is empty.
                const QString title = login.isEmpty() ? QStringLiteral("My server content") : login.toUpper();
                body = core::to_ansi(row.typeSite ? plain_template(page) : framed_template(title, page));
            }
            // The header states the byte length of the body as converted by to_ansi.
            EXPECT_TRUE(same_bytes(replies[0].head, header_block(u"text/html", body.size()) + body));
        }
    }
}

// Listings are kept between requests while their folder stays as it was.
// Each row changes a folder that has just been listed; the next page must be
// the one the reference builds from the folder as it is now.
TEST_F(FolderPages, PagesFollowEveryChangeOfTheFolder)
{
    const QString dir = tmp.filePath("watched");
    const QString elsewhere = tmp.filePath("elsewhere");
    QDir().mkpath(dir + "/Sub");
    QDir().mkpath(elsewhere);
    // The rows below run in order and build on one another: "a file removed" removes the c.txt
    // added first, and "a file hidden" renames the A2.txt made by the rename row.
    write_test_file(dir + "/a.txt", "1");
    write_test_file(dir + "/b.txt", "22");
    write_test_file(elsewhere + "/target.txt", "333");

    // Grows a file in place, so its size in the listing must change.
    const auto append = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };
    const struct {
        const char* what;
        std::function<void()> change;
    } rows[] = {
        {"a file added", [&] { write_test_file(dir + "/c.txt", "x"); }},
        {"a file grown in place", [&] { append(dir + "/a.txt", "more"); }},
        {"a file truncated", [&] { ASSERT_EQ(::truncate(QFile::encodeName(dir + "/b.txt").constData(), 0), 0); }},
        {"a file removed", [&] { QFile::remove(dir + "/c.txt"); }},
        {"a file renamed", [&] { QFile::rename(dir + "/a.txt", dir + "/A2.txt"); }},
        {"a file hidden", [&] { QFile::rename(dir + "/A2.txt", dir + "/.A2.txt"); }},
        {"a file moved in from elsewhere", [&] { write_test_file(elsewhere + "/in.txt", "12345");
                                                  QFile::rename(elsewhere + "/in.txt", dir + "/in.txt"); }},
        {"a sub-folder added", [&] { QDir().mkpath(dir + "/New"); }},
        {"a sub-folder removed", [&] { QDir(dir + "/Sub").removeRecursively(); }},
        {"a link to a file elsewhere", [&] { link(elsewhere + "/target.txt", dir + "/link.txt"); }},
        // The listing now depends on a file outside the folder.
        {"the linked file grown", [&] { append(elsewhere + "/target.txt", "4444"); }},
        {"the link removed", [&] { QFile::remove(dir + "/link.txt"); }},
        {"a file written where it was listed, same size", [&] { write_test_file(dir + "/b.txt", "zz"); }},
        {"a file replaced with a folder", [&] { QFile::remove(dir + "/b.txt"); QDir().mkpath(dir + "/b.txt"); }},
    };
    const QString display = QStringLiteral("/srv/YourWebSite/watched/");
    const auto check = [&] {
        // The plain list is checked as well, since it comes from the same listing.
        EXPECT_TRUE(same_bytes(repertoire_ansi(display, dir, "http://h/watched/", "82.64.3.7", 801),
                               core::to_ansi(reference::repertoire(display, dir, "http://h/watched/", "82.64.3.7", 801))));
        EXPECT_TRUE(same_bytes(lister_fichiers_nobrowser_ansi(dir, "http://h/watched/"),
                               core::to_ansi(reference::lister_fichiers_nobrowser(dir, "http://h/watched/"))));
    };
    check();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The first check after a listing is served from what was kept and must still match the
        // reference.
        check(); // listed again from what was kept
        row.change();
        check();
    }
}

// A kept listing belongs to the folder it was read from, not to its path:
// another folder that comes to stand at the same path (a parent renamed and
// made again, a link on the way pointed elsewhere) is read afresh, though
// nothing happened in the folder that was watched.
TEST_F(FolderPages, AnotherFolderAtTheSamePathIsListedAfresh)
{
    const struct {
        const char* what;
        const char* path; // the folder listed, under the test folder
        std::function<void(const QString& base)> setUp;
        std::function<void(const QString& base)> replace;
    } rows[] = {
        {"a parent renamed and made again", "parent/listed",
         [](const QString& base) { write_test_file(base + "/parent/listed/old.txt", "1"); },
         [](const QString& base) {
             ASSERT_TRUE(QDir().rename(base + "/parent", base + "/parent-before"));
             write_test_file(base + "/parent/listed/new.txt", "22");
         }},
        {"a link on the way pointed elsewhere", "via/listed",
         [](const QString& base) {
             write_test_file(base + "/one/listed/old.txt", "1");
             write_test_file(base + "/two/listed/new.txt", "22");
             link(base + "/one", base + "/via");
         },
         [](const QString& base) {
             ASSERT_TRUE(QFile::remove(base + "/via"));
             link(base + "/two", base + "/via");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets its own temporary folder under tmp, so the two rows never share a path.
        QTemporaryDir rowDir(tmp.filePath("rowXXXXXX"));
        const QString base = rowDir.path();
        row.setUp(base);
        const QString dir = base + u'/' + QLatin1String(row.path);
        const QString display = QStringLiteral("/srv/YourWebSite/listed/");
        const auto page = [&] { return repertoire_ansi(display, dir, "http://h/listed/", "82.64.3.7", 801); };
        const auto reference = [&] {
            return core::to_ansi(reference::repertoire(display, dir, "http://h/listed/", "82.64.3.7", 801));
        };
        EXPECT_TRUE(same_bytes(page(), reference()));
        // old.txt on the first page shows the listing was read from the original folder.
        EXPECT_TRUE(page().contains("old.txt"));
        row.replace(base);
        EXPECT_TRUE(same_bytes(page(), reference()));
        EXPECT_TRUE(page().contains("new.txt"));
        // The old entry must be gone, not merely joined by the new one.
        EXPECT_FALSE(page().contains("old.txt"));
    }
}

// Whether a folder named with a final separator counts as a file comes from
// the same kept listing, and changes with it.
TEST_F(FolderPages, FolderHoldingAFileFollowsTheFolder)
{
    const QString dir = tmp.filePath("holder");
    QDir().mkpath(dir + "/only folders");
    // A folder holding only a sub-folder, or only a hidden file, does not count as holding a file.
    EXPECT_FALSE(folder_holds_file(dir));
    write_test_file(dir + "/.hidden", "x");
    EXPECT_FALSE(folder_holds_file(dir));
    write_test_file(dir + "/shown.txt", "x");
    EXPECT_TRUE(folder_holds_file(dir));
    QFile::remove(dir + "/shown.txt");
    EXPECT_FALSE(folder_holds_file(dir));
    // A name that is not UTF-8 is not listed, but it is a file all the same.
    make_raw(dir, QByteArray("raw\xe9"));
    EXPECT_TRUE(folder_holds_file(dir));
    // A folder that does not exist holds no file.
    EXPECT_FALSE(folder_holds_file(tmp.filePath("no such folder")));
}

} // namespace
