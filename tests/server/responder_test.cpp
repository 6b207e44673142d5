/*
 * Exercises Responder, which turns a mapped path into the replies sent back: file bytes with
 * headers, built-in pictures and pages, folder listings, the live image, the upload program and
 * POST echoes. A reply carries its header, and small bodies, in head, while large files travel as
 * an open file with its size. The fixture wires a temporary served tree and settings to hooks that
 * record live-image calls and answer site pages. It calls beginRequest before each request because
 * files change between calls. SmallFiles, the in-memory store of small unchanged files, is tested
 * both through the responder and on its own.
 */
#include "server/builtin_pictures.h"
#include "server/folder_page.h"
#include "server/responder.h"

#include "core/program_state.h"

#include "test_files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace korvane;
using namespace korvane::server;

namespace {

void write(const QString& path, const QByteArray& bytes = "abc")
{
    write_test_file(path, bytes);
}

// Everything after the first blank line; for a streamed file this is empty, since its bytes are
// not in head.
QByteArray body_of(const Reply& r)
{
    return r.head.mid(r.head.indexOf("\r\n\r\n") + 4);
}

QByteArray content_type(const Reply& r)
{
    // 14 is the length of "Content-Type: ", so at points at the value, which runs to the end of
    // its line.
    const qsizetype at = r.head.indexOf("Content-Type: ") + 14;
    return r.head.mid(at, r.head.indexOf("\r\n", at) - at);
}

struct Fixture : ::testing::Test {
    QTemporaryDir tmp;
    QString home = tmp.path();
    QString root = home + "/YourWebSite";
    ServedTree tree{home, root};
    core::Settings settings{tmp.filePath("settings.conf")};
    // Declared before responder so that they exist when responder's initialiser calls hooks(). The
    // lambdas capture this and read liveAnswer and siteAnswer at call time.
    std::optional<QByteArray> liveAnswer;
    QStringList liveCalls;
    std::optional<QByteArray> siteAnswer;
    Responder responder{tree, settings, hooks()};

    ServerHooks hooks()
    {
        ServerHooks h;
        h.liveImage = [this](const QString& path) {
            liveCalls << path;
            return liveAnswer;
        };
        // Answers at once with siteAnswer; an empty optional gives no site page.
        h.sitePage = [this](const QString&, ServerHooks::PageDone done) { done(siteAnswer); };
        return h;
    }
    void SetUp() override
    {
        tree.createDefaultTree();
        // The channel value that the chat page embeds.
        core::state().CurrentIP = "82.64.3.7";
    }
    std::vector<Reply> get(const char* rel, const QString& base = "http://h")
    {
        tree.beginRequest(); // files change between the calls of a test
        return responder.envoyer_le_fichier({VPath::Root, QString::fromUtf8(rel)}, base).replies;
    }
};

const QString kNotFound = "<p><p><center><b>Sorry, document not found</b></center>";

} // namespace

TEST_F(Fixture, QueltypeTable)
{
    write(root + "/Menu 1/Readme.TXT");
    write(root + "/a.xyz");
    // Queltype returns the extension for files, and for missing names that carry a query. It
    // returns "Error" for a missing name with an extension and no query, and "Directory" for
    // folders. A folder with a browser= query gets the query text, and a missing name without an
    // extension gets an empty string. A dot in a folder name does not count as an extension.
    const struct { const char* rel; const char* type; } rows[] = {
        {"\\menu 1\\readme.txt", "txt"},
        {"\\a.xyz", "xyz"},
        {"\\missing.html", "Error"},
        {"\\missing.html?x=1", "html"},
        {"\\vyx_folder.gif", "gif"},
        {"\\menu 1", "Directory"},
        {"\\menu 1\\", "Directory"},
        {"\\menu 1?browser=no", "browser=no"},
        {"\\menu 1?browser=partage", "browser=partage"},
        {"\\nothing", ""},
        {"\\sub.dir\\name", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(responder.Queltype({VPath::Root, QString::fromUtf8(r.rel)}), QLatin1String(r.type)) << r.rel;
}

TEST_F(Fixture, FilesAreSentWholeWithTheirType)
{
    write(root + "/Menu 1/Readme.TXT", "hello");
    auto replies = get("\\menu 1\\readme.txt");
    ASSERT_EQ(replies.size(), 1u);
    // A small file is sent entirely inside head, header and body together, with HTTP/1.0 and a
    // Content-Length of 5.
    EXPECT_EQ(replies[0].head, QByteArray("HTTP/1.0 200 OK\r\nServer: Web-Server/1.0\r\nStatus: 200 OK\r\n"
                                          "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"));
    // Large files are streamed from the open file after their header.
    write(root + "/big.bin", QByteArray(300000, 'z'));
    replies = get("\\big.bin");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].file);
    EXPECT_EQ(replies[0].fileSize, 300000);
    EXPECT_TRUE(replies[0].head.endsWith("Content-Length: 300000\r\n\r\n"));
}

TEST_F(Fixture, MissingThingsAndRefusals)
{
    // A name with an extension: the not-found page; without: nothing at all.
    auto replies = get("\\page.qqq");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(body_of(replies[0]).contains(kNotFound.toLatin1()));
    EXPECT_TRUE(get("\\nothing").empty());
    // Paths that climb out of the root or name a drive all get the not-found page, not an empty
    // answer.
    for (const char* rel : {"\\..\\..\\etc\\passwd", "\\menu 1\\..\\..\\secret", "\\c:\\windows\\win.ini"}) {
        replies = get(rel);
        ASSERT_EQ(replies.size(), 1u) << rel;
        EXPECT_TRUE(body_of(replies[0]).contains(kNotFound.toLatin1())) << rel;
    }
    // The chat page is built in, not read from disk, and carries CurrentIP and the stream address.
    replies = get("\\qeltachat.html");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(body_of(replies[0]).contains("<param name=channel value=\"82.64.3.7\"></APPLET>"));
    EXPECT_TRUE(body_of(replies[0]).contains("<img src=\"/stream.mjpg\""));
}

TEST_F(Fixture, BuiltinPicturesInAnyCase)
{
    // Request paths arrive lower-cased; the table lookup ignores case anyway.
    for (const char* rel : {"\\vyx_folder.gif", "\\menu 1\\vyx_folder.gif"}) {
        auto replies = get(rel);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(content_type(replies[0]), "image/gif") << rel;
        EXPECT_TRUE(body_of(replies[0]).startsWith("GIF89a")) << rel;
    }
    // The pages' own name for the webcam-off picture gives the small one.
    auto small = get("\\menu 1\\vyx_webcam_closed.jpg");
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(content_type(small[0]), "image/jpeg");
    EXPECT_EQ(body_of(small[0]), QByteArray(builtin_picture(u"vyx_webcam_closed_H120_W160.jpg")->toByteArray()));
    // An unknown built-in picture name still gets one reply, with an empty body.
    auto replies = get("\\vyx_nothing.gif");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].head.endsWith("Content-Length: 0\r\n\r\n"));
}

TEST_F(Fixture, ImagesWithAQueryAndUnknownImages)
{
    write(root + "/pic.jpg", "JPEGDATA");
    write(home + "/toto.jpg", "TOTO");
    // When the named image exists and a query follows, the body is the home folder's toto.jpg. A
    // missing image with a query gets an empty image/jpeg reply even though toto.jpg exists.
    auto replies = get("\\pic.jpg?5");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(body_of(replies[0]), "TOTO");
    replies = get("\\none.jpg?5");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(content_type(replies[0]), "image/jpeg");
    EXPECT_TRUE(body_of(replies[0]).isEmpty());
}

TEST_F(Fixture, LiveImageFromTheHookElseThePlaceholder)
{
    liveAnswer = QByteArray("\xFF\xD8\xFF" "frame");
    // The hook gets the absolute path in the home folder, and its bytes are sent as they are.
    // SnapshotBusy is false again once the answer is built.
    auto replies = responder.envoyer_le_fichier({VPath::Home, "\\qelta.jpg"}, "http://h").replies;
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(body_of(replies[0]), *liveAnswer);
    ASSERT_EQ(liveCalls.size(), 1);
    EXPECT_EQ(liveCalls[0], home + "/qelta.jpg");
    EXPECT_FALSE(responder.SnapshotBusy);

    liveAnswer.reset();
    // Without a hook answer, a built-in placeholder JPEG of over 1000 bytes is sent instead.
    replies = responder.envoyer_le_fichier({VPath::Home, "\\qelta.jpg"}, "http://h").replies;
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(content_type(replies[0]), "image/jpeg");
    EXPECT_TRUE(body_of(replies[0]).startsWith("\xFF\xD8\xFF"));
    EXPECT_GT(body_of(replies[0]).size(), 1000);
}

TEST_F(Fixture, UploadProgramOneAtATime)
{
    QStringList started;
    std::vector<std::function<void()>> running;
    int refused = 0;
    // This starter records the program and keeps its finished callback; calling that callback
    // later marks the program as ended.
    responder.startProgram = [&](const QString& p, std::function<void()> finished) {
        started << p;
        running.push_back(std::move(finished));
        return true;
    };
    responder.uploadRefused = [&] { ++refused; };
    write(root + "/run.exe");
    // A request for an .exe name returns no replies; it starts the home folder's cgi4upld only if
    // that file exists.
    EXPECT_TRUE(get("\\run.exe").empty());
    EXPECT_TRUE(started.isEmpty()); // no upload program in the home folder
    write(home + "/cgi4upld", "#!/bin/sh\n");
    QFile(home + "/cgi4upld").setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_TRUE(get("\\run.exe").empty());
    EXPECT_EQ(started, QStringList{home + "/cgi4upld"});
    EXPECT_TRUE(responder.uploadRunning());
    // While it runs, further requests start nothing.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(get("\\run.exe").empty());
    EXPECT_EQ(started.size(), 1);
    // Each refused start calls uploadRefused: five requests give five calls.
    EXPECT_EQ(refused, 5);
    // Once it has ended, the next request starts it again.
    running.front()();
    EXPECT_FALSE(responder.uploadRunning());
    get("\\run.exe");
    EXPECT_EQ(started.size(), 2);
    // A program that cannot be started does not block the next try.
    running[1]();
    // This starter reports failure, and the responder must then not count the program as running.
    responder.startProgram = [&](const QString& p, std::function<void()>) {
        started << p;
        return false;
    };
    get("\\run.exe");
    EXPECT_FALSE(responder.uploadRunning());
}

TEST_F(Fixture, UploadProgramReallyRunsOnceAtATime)
{
    // The real starter: a script that counts its starts and lasts a moment.
    write(home + "/cgi4upld", "#!/bin/sh\necho x >> \"$0.count\"\nsleep 0.3\n");
    QFile(home + "/cgi4upld").setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    write(root + "/run.exe");
    for (int i = 0; i < 20; ++i)
        get("\\run.exe");
    EXPECT_TRUE(responder.uploadRunning());
    QDeadlineTimer deadline(10000);
    // Events are processed so that the real starter's finished notification can arrive; 10 s
    // bounds the wait.
    while (responder.uploadRunning() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(responder.uploadRunning());
    QFile count(home + "/cgi4upld.count");
    ASSERT_TRUE(count.open(QIODevice::ReadOnly));
    EXPECT_EQ(count.readAll(), "x\n");
}

TEST_F(Fixture, FolderPageExactBytes)
{
    QDir(root).removeRecursively();
    QDir().mkpath(root + "/Sub");
    write(root + "/f.txt", "abc");
    // repertoire takes the folder as addressed with a backslash, its path on disk, the base
    // address and the address put in the refresh link. Its port defaults to 801, as the expected
    // text shows.
    const QString page = repertoire(root + "\\", root, "http://h", "82.64.3.7");
    const QString expected
        = "<STYLE TYPE=\"text/css\"><!--BODY{margin-top:0;margin-left:8}TD{font-family:Arial;font-size:12px;"
          "color:#000000;margin-top:0;margin-left:8}A{font-size:9px;color:#9A0000;font-family:ms sans serif;"
          "font-weight:bold;text-decoration:underline;}--></STYLE>"
          "<CENTER><TABLE border=1 width=\"100%\" align=center><TR><TD>"
          "<TABLE width=\"100%\"><TR height=20 bgcolor=Red><TD align=center width=12><a href=\"http://82.64.3.7:801/\">"
          "<img src=\"Vyx_refresh.gif\" onclick=\"window.location.reload()\" alt=\"Refresh\" border=0></a></TD>"
          "<TD><b>Directories (of YourWebSite)</b></TD></TR>"
          "<TR><TD width=20><IMG src='http://h\\Vyx_Folder.gif'></TD><TD>[Root]</TD></TR>"
          "<TR><TD width=20><IMG src='http://h\\Vyx_Folder.gif'></TD><TD><A HREF='http://h\\Sub' target='_self'>Sub"
          "</TD></TR></TABLE>"
          "</TD></TR><TR><TD>"
          "<TABLE align=left width=100%><TR height=20 bgcolor=Red><TD>&nbsp;</TD><TD><b>File</b></TD>"
          "<TD align=right><b>Size</b></TD></TR>"
          "<TR><TD width=20><IMG src='http://h\\Vyx_Feuille.gif'></TD><TD><A HREF='http://h\\f.txt' target='_self'>"
          "f.txt</A></TD><TD ALIGN=RIGHT>3</TD></TR></TABLE>"
          "</TD></TR></TABLE></CENTER>";
    // startsWith leaves room for the text after the tables, which ends in a lower-case tag.
    EXPECT_TRUE(page.startsWith(expected)) << page.toStdString();
    EXPECT_TRUE(page.endsWith("</center>"));

    // Below the top, the parent row links to the address up to the previous "/".
    const QString sub = repertoire(root + "\\sub\\", root + "/Sub", "http://h/sub/", "1.2.3.4");
    EXPECT_TRUE(sub.contains("<A HREF='http://h/' target='_self'>[Parent]</A>"));
    EXPECT_TRUE(sub.contains("Directories (of sub)"));
    EXPECT_TRUE(sub.contains("<b>No Files</b>"));

    // A server on another port names that port; the rest stays the same.
    QString other = repertoire(root + "\\", root, "http://h", "82.64.3.7", 8001);
    EXPECT_TRUE(other.contains("<a href=\"http://82.64.3.7:8001/\"><img src=\"Vyx_refresh.gif\""));
    EXPECT_EQ(other.replace(":8001/", ":801/"), page);
}

TEST_F(Fixture, FileTableCapAndHeadings)
{
    const QString dir = tmp.filePath("many");
    QDir().mkpath(dir);
    // 5001 zero-padded names, f00000 to f05000, one more than the table shows.
    for (int i = 0; i < 5001; ++i)
        write(dir + QStringLiteral("/f%1.txt").arg(i, 5, 10, QChar('0')), "");
    const QString table = lister_fichiers(dir, "http://h/");
    // The heading counts every file, while both the table and the plain list stop at 5000 entries.
    EXPECT_TRUE(table.contains("<b>5001 Files</b>"));
    EXPECT_EQ(table.count("Vyx_Feuille.gif"), 5000);
    EXPECT_EQ(lister_fichiers_nobrowser(dir, "http://h/").count('\n'), 5000);
    write(dir + "/../three/a", "");
    write(dir + "/../three/b", "");
    write(dir + "/../three/c", "");
    EXPECT_TRUE(lister_fichiers(tmp.filePath("three"), "x").contains("<b>3 Files</b>"));
}

TEST_F(Fixture, PlainListAndNamesEscaped)
{
    const QString dir = tmp.filePath("dir");
    write(dir + "/a.txt", "123456789012");
    // A plain list line is the base address up to its last "/", then the name, "@", the size and
    // "@toto", one line per file; the query after the folder is dropped.
    EXPECT_EQ(lister_fichiers_nobrowser(dir, "http://host/dir/?browser=no"), "http://host/dir/a.txt@12@toto\n");
    write(dir + "/<b>'x'.txt", "1");
    const QString page = repertoire(dir + "/", dir, "http://host/dir/", "1.2.3.4");
    // The name's markup and quotes come out as HTML entities, so a file name cannot add tags to
    // the page.
    EXPECT_FALSE(page.contains("<b>'x'"));
    EXPECT_TRUE(page.contains("&lt;b&gt;&#39;x&#39;.txt"));
}

TEST_F(Fixture, TemplatesFollowTheSettings)
{
    // The not-found page names the site with the login setting upper-cased, or a default text when
    // none is set. With TypeSite on, it is wrapped in a whole HTML document.
    auto replies = get("\\nothing.html");
    EXPECT_TRUE(body_of(replies[0]).contains("<b>My server content<b>"));
    settings.setValue("login", "marie");
    replies = get("\\nothing.html");
    EXPECT_TRUE(body_of(replies[0]).contains("<b>MARIE<b>"));
    settings.setBool("TypeSite", true);
    replies = get("\\nothing.html");
    EXPECT_TRUE(body_of(replies[0]).startsWith("<HTML><HEAD><TITLE>Korvane</TITLE></HEAD><BODY><p><p>"));
}

TEST_F(Fixture, SitePagesForFoldersWhenTheSiteIsOn)
{
    settings.setBool("TypeSite", true);
    siteAnswer = QByteArray("<HTML>generated</HTML>");
    // With TypeSite on, a folder request goes to the sitePage hook, and the hook's answer becomes
    // the body.
    auto replies = get("\\menu 1\\");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(body_of(replies[0]), "<HTML>generated</HTML>");
    // A generator that cannot answer leaves the folder page.
    siteAnswer.reset();
    replies = get("\\menu 1\\");
    EXPECT_TRUE(body_of(replies[0]).contains("Directories (of menu 1)"));
}

TEST_F(Fixture, SitePageThatComesLater)
{
    settings.setBool("TypeSite", true);
    std::vector<ServerHooks::PageDone> waiting;
    ServerHooks h;
    // This hook keeps each done callback instead of calling it, so an answer arrives only when the
    // test calls one.
    h.sitePage = [&](const QString&, ServerHooks::PageDone done) { waiting.push_back(std::move(done)); };
    auto later = std::make_unique<Responder>(tree, settings, h);

    std::vector<std::vector<Reply>> delivered;
    const auto collect = [&](std::vector<Reply> r) { delivered.push_back(std::move(r)); };
    // With a callback given and the page pending, the Answer is marked later and holds no replies;
    // the replies go to collect instead.
    Answer a = later->envoyer_le_fichier({VPath::Root, "\\menu 1\\"}, "http://h", collect);
    EXPECT_TRUE(a.later);
    EXPECT_TRUE(a.replies.empty());
    ASSERT_EQ(waiting.size(), 1u);
    waiting[0](QByteArray("<HTML>late</HTML>"));
    ASSERT_EQ(delivered.size(), 1u);
    ASSERT_EQ(delivered[0].size(), 1u);
    EXPECT_EQ(body_of(delivered[0][0]), "<HTML>late</HTML>");
    // Only the first answer counts.
    waiting[0](QByteArray("again"));
    EXPECT_EQ(delivered.size(), 1u);

    // No page after all: the folder page, later too.
    later->envoyer_le_fichier({VPath::Root, "\\menu 1\\"}, "http://h", collect);
    waiting[1](std::nullopt);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_TRUE(body_of(delivered[1][0]).contains("Directories (of menu 1)"));

    // A page that comes after the responder is gone is dropped.
    later->envoyer_le_fichier({VPath::Root, "\\menu 1\\"}, "http://h", collect);
    later.reset();
    // The stored callback is called after the responder is destroyed, and collect receives
    // nothing.
    waiting[2](QByteArray("<HTML>too late</HTML>"));
    EXPECT_EQ(delivered.size(), 2u);
}

// Waits until every file named has gone unchanged for longer than the small
// file store asks before it keeps a file.
TEST_F(Fixture, KeptSmallFilesFollowEveryChange)
{
    // Writes over the same file instead of replacing it, so only its times and size show the store
    // that it changed.
    const auto rewrite = [](const QString& path, const QByteArray& bytes) {
        QFile f(path); // in place: same inode, truncated and written
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };
    const struct {
        const char* name;
        std::function<void(const QString& path)> change;
    } rows[] = {
        {"same-size.txt", [&](const QString& p) { rewrite(p, "BEFORE"); }},
        {"grown.txt", [&](const QString& p) { rewrite(p, "before and after"); }},
        {"emptied.txt", [&](const QString& p) { rewrite(p, ""); }},
        {"renamed-over.txt", [&](const QString& p) { write(p + ".new", "fresh!"); QFile::rename(p + ".new", p); }},
        {"linked.txt", [&](const QString& p) {
             const QString other = root + "/../hard-link";
             ASSERT_EQ(::link(QFile::encodeName(p).constData(), QFile::encodeName(other).constData()), 0);
             rewrite(other, "LINKED");
         }},
        {"removed.txt", [&](const QString& p) { QFile::remove(p); }},
    };
    QStringList paths;
    for (const auto& row : rows) {
        paths << root + "/Menu 1/" + row.name;
        write(paths.back(), "before");
    }
    // Waits past the store's freshness window so that the first reads below can be kept.
    wait_until_settled(paths);

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = root + "/Menu 1/" + row.name;
        const QByteArray rel = QByteArray("\\menu 1\\") + row.name;
        const qint64 keptBefore = responder.keptFileBytes();
        auto replies = get(rel.constData());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(body_of(replies[0]), "before");
        // "before" is 6 bytes, and the first read must add exactly those to the store.
        EXPECT_EQ(responder.keptFileBytes(), keptBefore + 6); // kept: the next answer comes from memory
        replies = get(rel.constData());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(body_of(replies[0]), "before");

        row.change(path);
        replies = get(rel.constData());
        ASSERT_EQ(replies.size(), 1u);
        QFile now(path);
        // A removed file cannot be opened, so the not-found page is expected. Otherwise the body
        // and Content-Length must match the bytes now on disk.
        if (now.open(QIODevice::ReadOnly)) {
            const QByteArray expected = now.readAll();
            EXPECT_EQ(body_of(replies[0]), expected);
            EXPECT_TRUE(replies[0].head.contains("Content-Length: " + QByteArray::number(expected.size()) + "\r\n"));
        } else {
            EXPECT_TRUE(body_of(replies[0]).contains(kNotFound.toLatin1()));
        }
    }
}

// A file changed a moment ago is not kept: a second write in the same clock
// tick could leave its times and size as they were.
TEST_F(Fixture, FreshlyWrittenFilesAreNotKept)
{
    const QString path = root + "/fresh.txt";
    for (const QByteArray bytes : {QByteArray("first"), QByteArray("again"), QByteArray("third")}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        const auto replies = get("\\fresh.txt");
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(body_of(replies[0]), bytes);
    }
    // Each write came just before its read, so none of them was old enough to be kept.
    EXPECT_EQ(responder.keptFileBytes(), 0);
    // Large files are streamed from the open file, never kept.
    write(root + "/big.bin", QByteArray(SmallFiles::kMaxFile + 1, 'b'));
    // Settled, yet one byte over kMaxFile, so it goes out as a file.
    wait_until_settled({root + "/big.bin"});
    EXPECT_TRUE(get("\\big.bin")[0].file);
    EXPECT_EQ(responder.keptFileBytes(), 0);
}

TEST(SmallFiles, WhatIsKept)
{
    // The size field, 3, matches "abc", and the times lie far before now, so only the checks below
    // decide.
    const core::FileStamp old{1, 2, 3, 0, 0};
    // now is 10 s, counted in nanoseconds.
    const qint64 now = 10'000'000'000LL;
    SmallFiles store;
    // Kept only from a file system whose every change this machine sees.
    const int fd = ::open(QFile::encodeName(QDir::tempPath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    store.keep("/a", old, "abc", now, fd);
    ASSERT_NE(store.find("/a", old), nullptr);
    EXPECT_EQ(*store.find("/a", old), "abc");
    core::FileStamp other = old;
    // Changing any field makes a different state, so find misses.
    other.changedNs = 1;
    EXPECT_EQ(store.find("/a", other), nullptr); // another state of the file
    EXPECT_EQ(store.find("/b", old), nullptr);

    store.keep("/short", old, "ab", now, fd); // the size read differs from the stamp's
    EXPECT_EQ(store.find("/short", old), nullptr);
    core::FileStamp recent = old;
    // Changed half a second before now, which is too recent to keep.
    recent.changedNs = now - 500'000'000;
    store.keep("/recent", recent, "abc", now, fd);
    EXPECT_EQ(store.find("/recent", recent), nullptr);

    // Replacing an entry counts its bytes once; a full store starts again.
    store.keep("/a", old, "xyz", now, fd);
    EXPECT_EQ(store.bytes(), 3);
    const QByteArray big(SmallFiles::kMaxFile, 'x');
    core::FileStamp bigStamp{1, 3, SmallFiles::kMaxFile, 0, 0};
    // kMaxBytes / kMaxFile + 1 full-size entries overflow the store. Afterwards its bytes are
    // within kMaxBytes and the earlier entry for /a is gone.
    for (int i = 0; i < SmallFiles::kMaxBytes / SmallFiles::kMaxFile + 1; ++i)
        store.keep(QString("/big%1").arg(i), bigStamp, big, now, fd);
    EXPECT_LE(store.bytes(), SmallFiles::kMaxBytes);
    EXPECT_EQ(store.find("/a", old), nullptr);
    ::close(fd);
}

TEST_F(Fixture, PostEchoesFieldsEscapedAfterTheFile)
{
    write(root + "/form.html", "<form></form>");
    PostRequest p;
    p.target = {VPath::Root, "\\form.html"};
    p.champsPost = {{"name", "Jean Dupont"}, {"x", "<script>alert(1)</script>"}};
    // A POST to an existing file gets the file, then a second reply that echoes each field as
    // "name : value", HTML-escaped.
    auto replies = responder.answer_post(p);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(body_of(replies[0]), "<form></form>");
    EXPECT_TRUE(body_of(replies[1]).contains(
        "<p>POST<br>File exist<br>name : Jean Dupont<BR>x : &lt;script&gt;alert(1)&lt;/script&gt;<BR></BODY>"));

    // A target outside the root gets a single reply, with no echo of the fields for an existing
    // file.
    p.target = {VPath::Root, "\\..\\outside.html"};
    replies = responder.answer_post(p);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(body_of(replies[0]).contains("File exist"));
}
