// Every exchange the program makes, against the real service, with the
// answers read the way the program reads them.
#include "service_fixture.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>

#include <thread>

class Exchanges : public ServiceTest {};
SERVICE_BACKENDS(Exchanges);

namespace {

// Login check target up to the password value; tests append the password and the rest of the
// query.
const QByteArray kLogin = "/admin-mysql/lire-tables-bases.php3?voirquoi=LOGIN&password=";
// E-mail lookup target up to the login.
const QByteArray kEmail = "/admin-mysql/lire-tables-bases.php3?voirquoi=EMAIL&table=utilisateurs&LOGIN=";

// An accepted login answer holds both "Fiche" and "LOGIN~Texte"; a refusal lacks at least one of
// them.
bool login_accepted(const QByteArray& body)
{
    return body.contains("Fiche") && body.contains("LOGIN~Texte");
}

// The first ";"-field of a registration answer the program would take, or
// nothing when it would refuse the answer.
std::optional<QByteArray> registered_address(const QByteArray& body)
{
    if (body.size() <= 9 || body.size() >= 16)
        return std::nullopt;
    return body.split(';').front();
}

} // namespace

TEST_P(Exchanges, RegistrationAnswersTheCallersAddress)
{
    add_user("cam", "cam@example.org", "pw");
    DirectoryProcess& s = start();
    struct Row {
        const char* what;
        QByteArray target;
        std::optional<QByteArray> address;
    };
    // A well-formed query, whether or not the login is known, gets the caller's address; a
    // malformed one gets a body the program would refuse, still with status 200.
    const Row rows[] = {
        {"without a login", "/webcam/mon_adr_ip.php3", "127.0.0.1"},
        {"with a login", "/webcam/adr_ip.php3?username=cam&W=320&H=240", "127.0.0.1"},
        {"webcam off", "/webcam/adr_ip.php3?username=cam&W=0&H=0", "127.0.0.1"},
        {"unknown login", "/webcam/adr_ip.php3?username=nobody&W=320&H=240", "127.0.0.1"},
        {"login of a bad shape", "/webcam/adr_ip.php3?username=a%27b&W=320&H=240", std::nullopt},
        {"empty login", "/webcam/adr_ip.php3?username=&W=320&H=240", std::nullopt},
        {"width not a number", "/webcam/adr_ip.php3?username=cam&W=abc&H=240", std::nullopt},
        {"height too large", "/webcam/adr_ip.php3?username=cam&W=320&H=999999", std::nullopt},
        {"login twice", "/webcam/adr_ip.php3?username=cam&username=x&W=1&H=1", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const HttpReply r = s.get(row.target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(registered_address(r.body), row.address) << r.body.constData();
        // An accepted answer must also be exactly the address followed by one ";".
        if (row.address) {
            EXPECT_EQ(r.body, "127.0.0.1;");
        }
    }
}

TEST_P(Exchanges, RegistrationRecordsAddressAndSize)
{
    add_user("cam", "cam@example.org", "pw");
    DirectoryProcess& s = start();
    // The login is sent in capitals but must land on the lowercase row.
    ASSERT_EQ(s.get("/webcam/adr_ip.php3?username=CAM&W=320&H=240").body, "127.0.0.1;");
    // Written in batches: poll the table until it shows.
    QDeadlineTimer deadline(5000);
    std::optional<QMap<QString, QString>> row;
    // Polls every 50 ms for up to 5 s until the row shows the address.
    while (!deadline.hasExpired()) {
        row = m_db->user_row("cam");
        if (row && row->value("ip") == "127.0.0.1")
            break;
        QThread::msleep(50);
    }
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value("ip"), "127.0.0.1");
    EXPECT_EQ(row->value("width"), "320");
    EXPECT_EQ(row->value("height"), "240");
    // A registration also sets last_seen to something other than "0".
    EXPECT_NE(row->value("last_seen"), "0");
}

TEST_P(Exchanges, PresenceIsWrittenWhenTheServiceStops)
{
    add_user("cam", "cam@example.org", "pw");
    DirectoryProcess& s = start();
    ASSERT_EQ(s.get("/webcam/adr_ip.php3?username=cam&W=640&H=480").body, "127.0.0.1;");
    // Stopping the service must write out the presence it holds, so the row is read right away,
    // without polling.
    m_service.reset(); // SIGTERM, then waits for the end
    const auto row = m_db->user_row("cam");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value("ip"), "127.0.0.1");
    EXPECT_EQ(row->value("width"), "640");
}

TEST_P(Exchanges, LoginCheck)
{
    // The password holds both a blank and a "+".
    add_user("cam", "cam@example.org", "s3cret pass+word");
    DirectoryProcess& s = start();
    struct Row {
        const char* what;
        QByteArray query;
        bool accepted;
    };
    // In the query "+" stays a plus and "%20" is a blank: the right password is sent as
    // "s3cret%20pass+word", and spelling the "+" as "%20" gives a wrong password.
    const Row rows[] = {
        {"right password", "s3cret%20pass+word&table=utilisateurs&LOGIN=cam", true},
        {"login in another case", "s3cret%20pass+word&table=utilisateurs&LOGIN=Cam", true},
        {"wrong password", "s3cret%20pass%20word&table=utilisateurs&LOGIN=cam", false},
        {"empty password", "&table=utilisateurs&LOGIN=cam", false},
        {"unknown login", "s3cret%20pass+word&table=utilisateurs&LOGIN=nobody", false},
        {"other table", "s3cret%20pass+word&table=stations&LOGIN=cam", false},
        {"login of a bad shape", "s3cret%20pass+word&table=utilisateurs&LOGIN=cam%27--", false},
        {"login twice", "s3cret%20pass+word&table=utilisateurs&LOGIN=cam&LOGIN=cam", false},
        {"broken escape", "s3cret%2&table=utilisateurs&LOGIN=cam", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const HttpReply r = s.get(kLogin + row.query);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(login_accepted(r.body), row.accepted) << r.body.constData();
        if (row.accepted) {
            EXPECT_TRUE(r.body.contains("LOGIN~Texte~cam~"));
        }
        // No answer, accepted or not, may carry the stored hash.
        EXPECT_FALSE(r.body.contains("pwhash") || r.body.contains("argon")) << r.body.constData();
    }
}

TEST_P(Exchanges, LoginChecksDoNotHoldUpOtherCallers)
{
    add_user("cam", "cam@example.org", "pw");
    DirectoryProcess& s = start();
    // Four checks in flight on their own connections are all answered, and
    // so is a registration meanwhile.
    std::vector<std::thread> threads;
    // One result slot per thread, so the threads write to distinct elements and need no lock.
    std::vector<QByteArray> bodies(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { bodies[i] = s.get(kLogin + "pw&table=utilisateurs&LOGIN=cam").body; });
    // Sent from the test thread while the four checks are running.
    EXPECT_EQ(s.get("/webcam/mon_adr_ip.php3").body, "127.0.0.1;");
    for (auto& t : threads)
        t.join();
    for (const QByteArray& b : bodies)
        EXPECT_TRUE(login_accepted(b)) << b.constData();
}

TEST_P(Exchanges, EmailLookup)
{
    add_user("cam", "cam@example.org", "pw");
    DirectoryProcess& s = start();
    const QByteArray found = s.get(kEmail + "cam").body;
    const qsizetype start = found.indexOf("EMAIL~Texte~");
    ASSERT_GE(start, 0) << found.constData();
    // 12 is the length of "EMAIL~Texte~", so the address runs from there to the next "~".
    const qsizetype end = found.indexOf('~', start + 12);
    ASSERT_GT(end, start);
    EXPECT_EQ(found.mid(start + 12, end - start - 12), "cam@example.org");
    EXPECT_FALSE(s.get(kEmail + "nobody").body.contains("EMAIL~Texte~"));
    // Only the users table gives an address.
    EXPECT_FALSE(s.get("/admin-mysql/lire-tables-bases.php3?voirquoi=EMAIL&table=x&LOGIN=cam").body.contains("EMAIL~Texte~"));
}

TEST_P(Exchanges, StationList)
{
    // Each string is split at its blank into kind and address. "My%20Radio" carries its blank
    // percent-encoded, since an address with a blank is refused.
    for (const char* args : {"radio http://r.example.org/asx/A.asx", "radio http://r.example.org/asx/My%20Radio.asx",
                             "tv http://tv.example.org/C.asx"}) {
        const AdminRun r = run_admin_command(db(), QStringList{"add-station"} + QString::fromLatin1(args).split(' '));
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    }
    DirectoryProcess& s = start();
    const HttpReply r = s.get("/asx/asx.php3");
    ASSERT_EQ(r.status, 200);
    const QStringList f = answer_fields(r.body);
    ASSERT_GE(f.size(), 5) << r.body.constData();
    // Fields 1 and 3 name the lists, and fields 2 and 4 hold their entries.
    EXPECT_EQ(f[1], "radios");
    EXPECT_EQ(entries_of(f[2]), QStringList({"http://r.example.org/asx/A.asx", "http://r.example.org/asx/My%20Radio.asx"}));
    EXPECT_EQ(f[3], "tv");
    EXPECT_EQ(entries_of(f[4]), QStringList({"http://tv.example.org/C.asx"}));

    // Removed beside the running service; the next list no longer has it.
    ASSERT_EQ(run_admin_command(db(), {"remove-station", "http://r.example.org/asx/A.asx"}).exitCode, 0);
    const QStringList g = answer_fields(s.get("/asx/asx.php3").body);
    ASSERT_GE(g.size(), 5);
    EXPECT_EQ(entries_of(g[2]), QStringList({"http://r.example.org/asx/My%20Radio.asx"}));
}

TEST_P(Exchanges, EmptyStationList)
{
    DirectoryProcess& s = start();
    const QStringList f = answer_fields(s.get("/asx/asx.php3").body);
    ASSERT_GE(f.size(), 5);
    EXPECT_EQ(f[1], "radios");
    EXPECT_TRUE(entries_of(f[2]).isEmpty());
    EXPECT_EQ(f[3], "tv");
    EXPECT_TRUE(entries_of(f[4]).isEmpty());
}

// alice registers with a size, carol with 0x0 (webcam off) and bob not at all, so only alice is
// listed as on.
TEST_P(Exchanges, WebcamListAndStatePages)
{
    add_user("alice", "a@example.org", "pw");
    add_user("bob", "b@example.org", "pw");
    add_user("carol", "c@example.org", "pw");
    DirectoryProcess& s = start();
    ASSERT_EQ(s.get("/webcam/adr_ip.php3?username=alice&W=320&H=240").body, "127.0.0.1;");
    ASSERT_EQ(s.get("/webcam/adr_ip.php3?username=carol&W=0&H=0").body, "127.0.0.1;");

    // Without --public-url the list addresses are built from the request's Host, here the
    // service's own address and port.
    const QByteArray host = "http://127.0.0.1:" + QByteArray::number(s.port());
    const QStringList f = answer_fields(s.get("/webcam/liste-sites.php3").body);
    ASSERT_GE(f.size(), 4);
    const QString sitesBase = f[1];
    const QString pagesBase = f[2];
    EXPECT_TRUE(sitesBase.contains("sites"));
    EXPECT_EQ(sitesBase, host + "/webcam/sites/");
    EXPECT_EQ(pagesBase, host + "/webcam/etat/");
    const QStringList entries = entries_of(f[3]);
    // Each entry is the login plus ".php3", with "qelta" after the login when the webcam is on,
    // e.g. "aliceqelta.php3".
    ASSERT_EQ(entries, QStringList({"aliceqelta.php3", "bob.php3", "carol.php3"}));

    // The program: a name holding "qe" and "lta" is on; its key is the entry
    // with the marker removed; "Refresh" fetches pages base + name + ".php3".
    QString onName = entries[0];
    onName.remove(".php3");
    EXPECT_TRUE(onName.contains("qe") && onName.contains("lta"));
    // The key is the site address with the marker removed, e.g. host + "/webcam/sites/alice.php3".
    QString key = sitesBase + entries[0];
    key.remove("qelta");
    EXPECT_EQ(key, host + "/webcam/sites/alice.php3");

    // QUrl keeps only the path, so the request target is "/webcam/etat/aliceqelta.php3".
    const QByteArray on = s.get(QUrl(pagesBase + onName + ".php3").path().toLatin1()).body;
    const qsizetype at = on.indexOf("location.href=\"");
    ASSERT_GE(at, 0) << on.constData();
    // 15 is the length of location.href=" so the address runs from there to the next quote.
    const qsizetype end = on.indexOf('"', at + 15);
    EXPECT_EQ(on.mid(at + 15, end - at - 15), host + "/webcam/sites/alice.php3");
    // The state page under the plain name is the same page as under the marked one.
    EXPECT_EQ(s.get("/webcam/etat/alice.php3").body, on);

    // Users that are off, and a marked name of a user that is off, get a page without a redirect;
    // an unknown login gets 404.
    for (const char* off : {"/webcam/etat/bob.php3", "/webcam/etat/carol.php3", "/webcam/etat/bobqelta.php3"}) {
        const HttpReply r = s.get(off);
        EXPECT_EQ(r.status, 200) << off;
        EXPECT_FALSE(r.body.contains("location.href")) << off;
    }
    EXPECT_EQ(s.get("/webcam/etat/nobody.php3").status, 404);
}

TEST_P(Exchanges, WebcamTurnsOffWhenNothingIsSeen)
{
    add_user("alice", "a@example.org", "pw");
    // With --online-seconds 1 a registration soon stops counting; the list is polled every 100 ms
    // for up to 8 s until alice shows as off.
    DirectoryProcess& s = start({"--online-seconds", "1"});
    ASSERT_EQ(s.get("/webcam/adr_ip.php3?username=alice&W=320&H=240").body, "127.0.0.1;");
    EXPECT_EQ(entries_of(answer_fields(s.get("/webcam/liste-sites.php3").body).value(3)), QStringList({"aliceqelta.php3"}));
    QDeadlineTimer deadline(8000);
    QStringList entries;
    while (!deadline.hasExpired()) {
        entries = entries_of(answer_fields(s.get("/webcam/liste-sites.php3").body).value(3));
        if (entries == QStringList({"alice.php3"}))
            break;
        QThread::msleep(100);
    }
    EXPECT_EQ(entries, QStringList({"alice.php3"}));
    EXPECT_FALSE(s.get("/webcam/etat/alice.php3").body.contains("location.href"));
}

TEST_P(Exchanges, LivePage)
{
    DirectoryProcess& s = start();
    const HttpReply r = s.get("/webcam/javacam.php3?ip=192.0.2.10&W=320&H=240");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.header("Content-Type").startsWith("text/html"));
    // The picture is fetched from the given ip on port 801 unless a port is given.
    EXPECT_TRUE(r.body.contains("src=\"http://192.0.2.10:801/qelta.jpg\"")) << r.body.constData();
    EXPECT_TRUE(r.body.contains("width=\"320\" height=\"240\""));
    EXPECT_TRUE(s.get("/webcam/javacam.php3?ip=192.0.2.10&W=320&H=240&port=8001").body.contains("http://192.0.2.10:8001/qelta.jpg"));
    // A size of 0x0 gives the "No webcam turn on" text instead of a picture.
    EXPECT_TRUE(s.get("/webcam/javacam.php3?ip=192.0.2.10&W=0&H=0").body.contains("No webcam turn on"));
    // Markup in ip, an invalid address, a host name, a negative width and a port above 65535 are
    // each answered with 400, with the markup not echoed back.
    for (const char* bad : {"ip=192.0.2.10%22%3E%3Cscript%3E&W=1&H=1", "ip=999.0.0.1&W=1&H=1", "ip=example.org&W=1&H=1",
                            "ip=192.0.2.10&W=-1&H=1", "ip=192.0.2.10&W=1&H=1&port=70000"}) {
        const HttpReply b = s.get(QByteArray("/webcam/javacam.php3?") + bad);
        EXPECT_EQ(b.status, 400) << bad;
        EXPECT_FALSE(b.body.contains("<script>")) << bad;
    }
}

TEST_P(Exchanges, ListAddressesFromPublicUrlOrAValidHost)
{
    add_user("alice", "a@example.org", "pw");
    {
        // --public-url replaces the scheme and host in both list addresses.
        DirectoryProcess& s = start({"--public-url", "https://dir.example.org/"});
        const QStringList f = answer_fields(s.get("/webcam/liste-sites.php3").body);
        ASSERT_GE(f.size(), 4);
        EXPECT_EQ(f[1], "https://dir.example.org/webcam/sites/");
        EXPECT_EQ(f[2], "https://dir.example.org/webcam/etat/");
    }
    DirectoryProcess& s = start();
    const QByteArray own = "http://127.0.0.1:" + QByteArray::number(s.port());
    struct Row {
        const char* host;
        QByteArray base;
    };
    // A well-formed Host is used as it comes; one with markup or a blank falls back to the
    // service's own address.
    const Row rows[] = {
        {"directory.example.org:8080", "http://directory.example.org:8080"},
        {"evil.example.org\"><script>", own},
        {"a b", own},
    };
    for (const Row& row : rows) {
        // raw is used because get always sends the service's own Host.
        const QByteArray raw = s.raw(QByteArray("GET /webcam/liste-sites.php3 HTTP/1.1\r\nHost: ") + row.host
                                     + "\r\nConnection: close\r\n\r\n");
        const QStringList f = answer_fields(parse_reply(raw).body);
        ASSERT_GE(f.size(), 4) << row.host;
        EXPECT_EQ(f[1], row.base + "/webcam/sites/") << row.host;
    }
}

TEST_P(Exchanges, TestingAidsForPrograms)
{
    add_user("cam", "cam@example.org", "pw");
    {
        // A fixed registration answer, as it is: lets a program's tests see
        // a given address, or an answer it must refuse.
        DirectoryProcess& s = start({"--registration-answer", "1.2.3.4;"});
        // --registration-answer gives the same text to every registration, yet the registration is
        // still recorded, so cam shows as on.
        EXPECT_EQ(s.get("/webcam/mon_adr_ip.php3").body, "1.2.3.4;");
        EXPECT_EQ(s.get("/webcam/adr_ip.php3?username=cam&W=320&H=240").body, "1.2.3.4;");
        EXPECT_EQ(entries_of(answer_fields(s.get("/webcam/liste-sites.php3").body).value(3)), QStringList({"camqelta.php3"}));
    }
    // A slow service: every answer held back.
    DirectoryProcess& s = start({"--answer-delay-ms", "1200"});
    QElapsedTimer t;
    t.start();
    const QByteArray picture = fake_jpeg(500);
    const HttpReply r = s.post("/CDROM/webcams/upload_POST_simple.asp", upload_body(picture, "\\CDROM\\", "cam.jpg"));
    // The elapsed time covers the whole post, delay included.
    EXPECT_GE(t.elapsed(), 1200);
    // The answer ends with 500 twice, the byte count of the picture sent.
    EXPECT_EQ(r.body, "fichier cree:500:500");
}
