// The service's pure parts: request heads, queries, answer shapes, upload
// names, database addresses and the administration checks.
#include "service/admin.h"
#include "service/db_url.h"
#include "service/exchanges.h"
#include "service/http_request.h"
#include "service/routes.h"
#include "service/upload.h"

#include <gtest/gtest.h>

using namespace korvane::service;

// Table tests for the service's pure functions, each row named through SCOPED_TRACE: request-head
// parsing, query decoding, registration and directory answers, page escaping, upload path
// confinement and form decoding, database address parsing and the administration input checks.
// Nothing here starts a process or opens a database. Each call is judged only by its return value
// and, for refusals, by the reason or error text it reports.
TEST(ParseHead, Table)
{
    struct Row {
        const char* what;
        QByteArray raw;
        HeadStatus status;
        QByteArray path;
        bool keepAlive;
        qint64 length;
    };
    // Keep-alive follows the version, on for HTTP/1.1 and off for HTTP/1.0, unless a Connection
    // header says otherwise; path, keep-alive and length are placeholders in rows that are not
    // Complete.
    const Row rows[] = {
        {"plain GET", "GET /asx/asx.php3 HTTP/1.1\r\nHost: a\r\n\r\n", HeadStatus::Complete, "/asx/asx.php3", true, 0},
        {"bare LF line ends", "GET /x HTTP/1.1\nHost: a\n\n", HeadStatus::Complete, "/x", true, 0},
        {"HTTP/1.0 closes", "GET /x HTTP/1.0\r\n\r\n", HeadStatus::Complete, "/x", false, 0},
        {"HTTP/1.0 keep-alive", "GET /x HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", HeadStatus::Complete, "/x", true, 0},
        {"HTTP/1.1 close", "GET /x HTTP/1.1\r\nConnection: close\r\n\r\n", HeadStatus::Complete, "/x", false, 0},
        {"query split off", "GET /a?b=c&d HTTP/1.1\r\n\r\n", HeadStatus::Complete, "/a", true, 0},
        {"POST length", "POST /u HTTP/1.1\r\nContent-Length: 12\r\n\r\n", HeadStatus::Complete, "/u", true, 12},
        {"same length twice", "POST /u HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", HeadStatus::Complete, "/u", true, 3},
        {"no blank line yet", "GET /x HTTP/1.1\r\nHost: a\r\n", HeadStatus::Incomplete, "", true, 0},
        {"differing lengths", "POST /u HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", HeadStatus::Bad, "", true, 0},
        {"negative length", "POST /u HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HeadStatus::Bad, "", true, 0},
        {"length with letters", "POST /u HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", HeadStatus::Bad, "", true, 0},
        {"chunked", "POST /u HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadStatus::NotImplemented, "", true, 0},
        {"two Hosts", "GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", HeadStatus::Bad, "", true, 0},
        {"folded header", "GET /x HTTP/1.1\r\nX: a\r\n b\r\n\r\n", HeadStatus::Bad, "", true, 0},
        {"blank in header name", "GET /x HTTP/1.1\r\nX Y: a\r\n\r\n", HeadStatus::Bad, "", true, 0},
        {"HTTP/2.0", "GET /x HTTP/2.0\r\n\r\n", HeadStatus::Bad, "", true, 0},
        {"absolute target", "GET http://a/x HTTP/1.1\r\n\r\n", HeadStatus::Bad, "", true, 0},
        {"lower-case method", "get /x HTTP/1.1\r\n\r\n", HeadStatus::Bad, "", true, 0},
        {"NUL in target", QByteArray("GET /x\0y HTTP/1.1\r\n\r\n", 22), HeadStatus::Bad, "", true, 0},
        {"extra blank", "GET /x  HTTP/1.1\r\n\r\n", HeadStatus::Bad, "", true, 0},
        {"head over the limit", "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n", HeadStatus::TooLarge, "", true, 0},
        {"endless head", "GET /x HTTP/1.1\r\n" + QByteArray(9000, 'a'), HeadStatus::TooLarge, "", true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // parse_head takes the bytes received so far: Incomplete means wait for more, while
        // TooLarge can come before any blank line, as the endless-head row shows.
        const HeadResult r = parse_head(row.raw);
        EXPECT_EQ(r.status, row.status);
        if (row.status == HeadStatus::Complete) {
            EXPECT_EQ(r.head.path, row.path);
            EXPECT_EQ(r.head.keepAlive, row.keepAlive);
            EXPECT_EQ(r.head.contentLength, row.length);
            // Each Complete row ends exactly at its blank line, so headSize, the bytes the head
            // used, equals the whole input, including the shorter bare-LF row.
            EXPECT_EQ(r.head.headSize, row.raw.size());
        }
    }
}

TEST(ParseHead, TooManyHeaderLines)
{
    QByteArray raw = "GET /x HTTP/1.1\r\n";
    // Seventy short lines keep the head to a few hundred bytes, well under the 9000-character
    // heads above, yet it must still be refused as TooLarge.
    for (int i = 0; i < 70; ++i)
        raw += "X" + QByteArray::number(i) + ": 1\r\n";
    EXPECT_EQ(parse_head(raw + "\r\n").status, HeadStatus::TooLarge);
}

TEST(ParseQuery, Table)
{
    struct Row {
        const char* what;
        QByteArray query;
        bool ok;
        QByteArray key;
        QByteArray value;
    };
    const Row rows[] = {
        {"plain", "username=cam&W=320&H=240", true, "W", "320"},
        {"escape decoded", "password=a%20b", true, "password", "a b"},
        {"plus stays", "password=a+b", true, "password", "a+b"},
        {"no value", "LOGIN", true, "LOGIN", ""},
        {"empty pairs skipped", "&&a=1&&", true, "a", "1"},
        {"same key twice", "LOGIN=a&LOGIN=b", false, "", ""},
        {"broken escape", "password=%zz", false, "", ""},
        {"escape cut short", "password=%4", false, "", ""},
        {"keys are case-sensitive", "LOGIN=a&login=b", true, "login", "b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // parse_query returns nothing at all when any key repeats or any escape is malformed; '+'
        // is kept as is, %20 decodes to a blank, empty pairs between '&' are skipped, and a key
        // without '=' maps to an empty value.
        const auto q = parse_query(row.query);
        ASSERT_EQ(q.has_value(), row.ok);
        if (row.ok) {
            // Only one key per row is checked, through the parsed map's value().
            EXPECT_EQ(q->value(row.key), row.value);
        }
    }
}

TEST(RegistrationAnswer, AlwaysTenToFifteenCharactersWithTheAddressFirst)
{
    struct Row {
        const char* ip;
        QByteArray answer;
    };
    // Each answer is the address, one ';' when it still fits in fifteen, then ';' padding up to
    // ten: a seven-character address gets three, a ten-character one gets one, a fifteen-character
    // one none, and an empty address ten.
    const Row rows[] = {
        {"192.0.2.10", "192.0.2.10;"},
        {"127.0.0.1", "127.0.0.1;"},
        {"1.2.3.4", "1.2.3.4;;;"},
        {"10.0.0.255", "10.0.0.255;"},
        {"203.0.113.254", "203.0.113.254;"},
        {"255.255.255.25", "255.255.255.25;"},
        {"255.255.255.255", "255.255.255.255"},
        {"", ";;;;;;;;;;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ip);
        const QByteArray a = registration_answer(QString::fromLatin1(row.ip));
        EXPECT_EQ(a, row.answer);
        EXPECT_GE(a.size(), 10);
        EXPECT_LE(a.size(), 15);
        // Splitting on ';' always gives the address first, empty for the empty row.
        EXPECT_EQ(a.split(';').front(), QByteArray(row.ip));
    }
    const QByteArray refused(kRegistrationRefused);
    // The refusal text lies outside 10 to 15 characters, so its length alone sets it apart from
    // every address answer.
    EXPECT_TRUE(refused.size() < 10 || refused.size() > 15);
}

TEST(Answers, MarkersTheCallersLookFor)
{
    // The login and email answers must carry the markers callers search for, and kNothingFound
    // must carry none of them.
    EXPECT_TRUE(login_answer("cam").contains("Fiche"));
    EXPECT_TRUE(login_answer("cam").contains("LOGIN~Texte"));
    EXPECT_TRUE(email_answer("a@b.org").contains("EMAIL~Texte~a@b.org~"));
    const QByteArray none(kNothingFound);
    for (const char* marker : {"Fiche", "LOGIN~Texte", "EMAIL~Texte~"})
        EXPECT_FALSE(none.contains(marker)) << marker;
}

TEST(Answers, WebcamListMarksTheOnesThatAreOn)
{
    User on;
    on.login = "alice";
    on.lastSeen = 1000;
    User off;
    off.login = "bob";
    off.lastSeen = 1000 - 301;
    User never;
    never.login = "carol";
    // With now at 1000 and a 300-second window, the first user, seen just now, is on and gets
    // "qelta" before ".php3"; the second, seen 301 seconds ago, and the third, whose lastSeen is
    // left unset, are off.
    const QByteArray list = webcam_list("http://h/webcam/sites/", "http://h/webcam/etat/", {on, off, never}, 1000, 300);
    EXPECT_EQ(list, "webcams@@http://h/webcam/sites/@@http://h/webcam/etat/@@\naliceqelta.php3\nbob.php3\ncarol.php3\n@@");
    // With no users the list still holds both base addresses and the closing marker.
    EXPECT_EQ(webcam_list("s", "p", {}, 0, 300), "webcams@@s@@p@@\n@@");
}

TEST(Answers, PagesEscapeWhatTheyShow)
{
    const QByteArray p = state_page("cam", true, "http://h/a\"b<c>");
    // The redirect target is HTML-escaped: the quote, < and > become entities.
    EXPECT_TRUE(p.contains("location.href=\"http://h/a&quot;b&lt;c&gt;\"")) << p.constData();
    // A webcam that is off gets no redirect at all.
    EXPECT_FALSE(state_page("cam", false, "http://h/x").contains("location.href"));
}

TEST(UploadNames, Table)
{
    struct Row {
        const char* what;
        QByteArray path;
        QByteArray name;
        bool ok;
        const char* joined;
    };
    const Row rows[] = {
        {"the program's folder", "\\CDROM\\webcams\\webcams_upload\\", "cam.jpg", true, "CDROM/webcams/webcams_upload/cam.jpg"},
        {"slashes", "/a/b/", "cam.JPEG", true, "a/b/cam.JPEG"},
        {"no folder", "", "cam.jpg", true, "cam.jpg"},
        {"parent in path", "\\CDROM\\..\\..\\etc\\", "cam.jpg", false, ""},
        {"dot in path", "/a/./b/", "cam.jpg", false, ""},
        {"hidden folder", "/.ssh/", "cam.jpg", false, ""},
        {"blank in path", "/a b/", "cam.jpg", false, ""},
        {"NUL in path", QByteArray("/a\0b/", 5), "cam.jpg", false, ""},
        {"nine folders", "/1/2/3/4/5/6/7/8/9/", "cam.jpg", false, ""},
        {"long part", "/" + QByteArray(65, 'a') + "/", "cam.jpg", false, ""},
        {"parent as name", "/a/", "..", false, ""},
        {"path in name", "/a/", "../cam.jpg", false, ""},
        {"backslash path in name", "/a/", "..\\cam.jpg", false, ""},
        {"not a picture name", "/a/", "cam.php", false, ""},
        {"bare extension", "/a/", ".jpg", false, ""},
        {"Latin-1 letter", "/a/", "c\xe9.jpg", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        UploadRefusal why;
        // confined_parts splits the path on both '\\' and '/', drops empty pieces and appends the
        // name; refused rows cover parent or current folder parts, leading dots, blanks, NUL, nine
        // folders, a 65-character part, and names that are paths, lack a picture extension such as
        // .jpg or .JPEG, or leave ASCII.
        const auto parts = confined_parts(row.path, row.name, &why);
        ASSERT_EQ(parts.has_value(), row.ok);
        if (row.ok) {
            // The joined result is relative: no accepted row keeps its leading separator.
            EXPECT_EQ(parts->join('/'), QString::fromLatin1(row.joined));
        } else {
            // Every refusal must report a reason through the out parameter.
            EXPECT_NE(why, UploadRefusal::None);
        }
    }
}

TEST(UploadForm, Table)
{
    // All three fields travel hex-encoded, and every accepted row must decode back to exactly
    // these values.
    const QByteArray jpg("\xFF\xD8\xFF\xE0\x01\x02", 6);
    const QByteArray hex = jpg.toHex().toUpper();
    const QByteArray path = QByteArray("\\a\\").toHex().toUpper();
    const QByteArray name = QByteArray("cam.jpg").toHex().toUpper();
    struct Row {
        const char* what;
        QByteArray body;
        UploadRefusal why;
    };
    const Row rows[] = {
        {"the program's form", "contenu=" + hex + "&remotepath=" + path + "&remotefilename=" + name, UploadRefusal::None},
        {"lower-case hexadecimal", "contenu=" + hex.toLower() + "&remotepath=" + path + "&remotefilename=" + name, UploadRefusal::None},
        {"fields in another order", "remotefilename=" + name + "&contenu=" + hex + "&remotepath=" + path, UploadRefusal::None},
        {"other fields ignored", "x=1&contenu=" + hex + "&remotepath=" + path + "&remotefilename=" + name, UploadRefusal::None},
        {"missing name", "contenu=" + hex + "&remotepath=" + path, UploadRefusal::BadForm},
        {"field twice", "contenu=" + hex + "&contenu=" + hex + "&remotepath=" + path + "&remotefilename=" + name, UploadRefusal::BadForm},
        {"odd hexadecimal", "contenu=" + hex + "A&remotepath=" + path + "&remotefilename=" + name, UploadRefusal::BadForm},
        {"not hexadecimal", "contenu=" + hex + "&remotepath=" + path + "&remotefilename=cam.jpg", UploadRefusal::BadForm},
        {"not a JPEG", "contenu=89504E47&remotepath=" + path + "&remotefilename=" + name, UploadRefusal::NotJpeg},
        {"empty body", "", UploadRefusal::BadForm},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        UploadRefusal why = UploadRefusal::None;
        // Hex digits of either case, any field order and unknown extra fields are accepted; a
        // missing or repeated field, an odd-length or non-hex value and an empty body give
        // BadForm, while decodable content with the wrong leading bytes gives NotJpeg.
        const auto form = parse_upload_form(row.body, &why);
        EXPECT_EQ(why, row.why);
        // A form comes back exactly when no refusal is reported.
        EXPECT_EQ(form.has_value(), row.why == UploadRefusal::None);
        if (form) {
            EXPECT_EQ(form->content, jpg);
            EXPECT_EQ(form->remotePath, "\\a\\");
            EXPECT_EQ(form->remoteFileName, "cam.jpg");
        }
    }
}

TEST(UploadForm, PictureLimitIsOneMebibyte)
{
    // toHex gives lower-case digits here, which the form also accepts.
    const QByteArray names = "&remotepath=" + QByteArray("/a/").toHex() + "&remotefilename=" + QByteArray("cam.jpg").toHex();
    UploadRefusal why;
    // Three leading bytes plus kMaxPicture - 3 filler make exactly kMaxPicture decoded bytes,
    // which pass; the next call is one byte longer and is refused as TooLarge.
    EXPECT_TRUE(parse_upload_form("contenu=" + QByteArray("\xFF\xD8\xFF" + QByteArray(kMaxPicture - 3, 'x')).toHex() + names, &why));
    EXPECT_FALSE(parse_upload_form("contenu=" + QByteArray("\xFF\xD8\xFF" + QByteArray(kMaxPicture - 2, 'x')).toHex() + names, &why));
    EXPECT_EQ(why, UploadRefusal::TooLarge);
}

TEST(DbUrl, Table)
{
    struct Row {
        const char* text;
        bool ok;
        DbUrl::Kind kind;
        const char* fileOrDb;
        const char* host;
        int port;
        const char* user;
    };
    const Row rows[] = {
        {"sqlite:/var/lib/d.db", true, DbUrl::Kind::Sqlite, "/var/lib/d.db", "", 0, ""},
        {"sqlite:rel.db", true, DbUrl::Kind::Sqlite, "rel.db", "", 0, ""},
        {"sqlite:///abs.db", true, DbUrl::Kind::Sqlite, "/abs.db", "", 0, ""},
        {"postgresql://me@db.example.org:5433/dir", true, DbUrl::Kind::Postgres, "dir", "db.example.org", 5433, "me"},
        {"postgresql://me@127.0.0.1/dir", true, DbUrl::Kind::Postgres, "dir", "127.0.0.1", 5432, "me"},
        {"sqlite:", false, DbUrl::Kind::Sqlite, "", "", 0, ""},
        {"postgresql://me@host/", false, DbUrl::Kind::Sqlite, "", "", 0, ""},
        {"postgresql:///dir", false, DbUrl::Kind::Sqlite, "", "", 0, ""},
        {"mysql://me@host/dir", false, DbUrl::Kind::Sqlite, "", "", 0, ""},
        {"/var/lib/d.db", false, DbUrl::Kind::Sqlite, "", "", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        QString error;
        const auto url = parse_db_url(QString::fromLatin1(row.text), &error);
        ASSERT_EQ(url.has_value(), row.ok);
        if (!row.ok) {
            // Every failure must explain itself through the error string; the remaining columns of
            // failing rows are placeholders.
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_EQ(url->kind, row.kind);
        if (row.kind == DbUrl::Kind::Sqlite) {
            EXPECT_EQ(url->file, QString::fromLatin1(row.fileOrDb));
        } else {
            EXPECT_EQ(url->database, QString::fromLatin1(row.fileOrDb));
            EXPECT_EQ(url->host, QString::fromLatin1(row.host));
            EXPECT_EQ(url->port, row.port);
            EXPECT_EQ(url->user, QString::fromLatin1(row.user));
        }
    }
}

TEST(AdminChecks, Logins)
{
    struct Row {
        const char* login;
        bool ok;
    };
    // These rows accept three-character and longer logins of letters, digits, '_' and '-', and
    // refuse "ab", a 33-character login, blanks, dots, slashes, the empty string and logins the
    // row notes say the program would misread, such as one containing "qelta".
    const Row rows[] = {
        {"cam", true}, {"Alice_2", true}, {"a-b", true}, {"delta", true},
        {"ab", false},             // never listed by the program
        {"qed", false},            // read as a half marker: never listed
        {"QEx", false},
        {"aqelta", false},         // would always show as on
        {"a b", false}, {"a.b", false}, {"a/b", false}, {"", false},
        {"abcdefghijabcdefghijabcdefghijabc", false}, // 33 characters
    };
    for (const Row& row : rows) {
        QString why;
        EXPECT_EQ(new_login_ok(QString::fromLatin1(row.login), &why), row.ok) << row.login;
    }
}

TEST(AdminChecks, AddressesAndStations)
{
    EXPECT_TRUE(email_ok("alice@example.org"));
    // An address needs one '@' with text on both sides and holds no '~', blank, CR or LF; '~' also
    // separates fields in email_answer's output.
    for (const char* bad : {"alice", "a@b@c", "@b.org", "a@", "a~b@c.org", "a b@c.org", "a@c.org\r\n"})
        EXPECT_FALSE(email_ok(QString::fromLatin1(bad))) << bad;
    QString why;
    EXPECT_TRUE(station_url_ok("http://r.example.org/asx/My%20Radio.asx", &why));
    EXPECT_TRUE(station_url_ok("mms://tv.example.org/c/C.ASX", &why));
    // A station address needs an http or mms scheme and a host, a path ending in .asx in any case
    // with a name before it, blanks only as %20, and no "@@", which separates fields in the webcam
    // list.
    for (const char* bad : {"http://r.example.org/My Radio.asx", "http://r.example.org/radio.mp3", "ftp://r.example.org/a.asx",
                            "r.example.org/a.asx", "http:///a.asx", "http://r.example.org/a@@b.asx", "http://r.example.org/.asx"})
        EXPECT_FALSE(station_url_ok(QString::fromLatin1(bad), &why)) << bad;
}
