// Mail submission over STARTTLS and TLS with a login, against aiosmtpd on
// 127.0.0.1 holding certificates of an authority made by the tests.
#include "mail/smtp_client.h"

#include "mail_test_support.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>

using namespace korvane::mail;
using namespace korvane::mail::test;

namespace {

struct SendRun {
    bool started = false;
    bool finished = false;
    bool sent = false;
    QStringList statuses;
    QByteArray log;
};

// Builds a fresh SmtpClient for each call, so no login or signal connection carries over between
// cases. The lambdas capture run by reference, which holds because the client is destroyed before
// run is returned. If send() refuses to start, no event loop runs and finished stays false.
SendRun send_with(const MailFields& f, const QString& server, const SmtpLogin& login, int limitMs = 30000)
{
    SendRun run;
    SmtpClient client;
    // The 10000 ms reply timeout is shorter than the default overall limit of 30000 ms given to
    // run_until.
    client.setReplyTimeout(10000);
    client.setLogin(login);
    QObject::connect(&client, &SmtpClient::statusChanged, [&](const QString& s) { run.statuses.append(s); });
    // Server replies are kept raw and concatenated, so tests can search them for a reply code and
    // check that the password never shows.
    QObject::connect(&client, &SmtpClient::replyReceived, [&](const QByteArray& t) { run.log += t; });
    QObject::connect(&client, &SmtpClient::finished, [&](bool sent) {
        run.finished = true;
        run.sent = sent;
    });
    // send() returns false when it refuses to begin, as with an unusable authority file; statuses
    // then hold only that refusal.
    run.started = client.send(f, server);
    if (run.started)
        run_until([&] { return run.finished; }, limitMs);
    return run;
}

// Starts one of the scripted servers of the data folder with the test
// certificate; its port, or 0 when it did not say it was ready.
quint16 start_script(QProcess& server, const QString& script, const QStringList& more = {})
{
    // The script's stderr goes to the test output, while stdout stays readable for the ready line.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Arguments are the script path, the server certificate and its key, then any extra words such
    // as a drop mode.
    server.start(python(), QStringList{data_path(script), test_ca().cert("server"), test_ca().key("server")} + more);
    if (!server.waitForStarted(10000))
        return 0;
    QByteArray ready;
    // Stdout is gathered until a whole line arrives or the script exits, for at most 20 s.
    run_until([&] {
        ready += server.readAllStandardOutput();
        return ready.contains('\n') || server.state() == QProcess::NotRunning;
    }, 20000);
    // A ready line "READY 40123\n" gives mid(6) "40123\n", trimmed and read as 40123. Any other
    // first line, an early exit or a number that fails to parse gives 0, which callers treat as
    // not started.
    return ready.startsWith("READY ") ? quint16(ready.mid(6).trimmed().toUInt()) : 0;
}

// login() makes a login that trusts the test authority and, by default, carries the same
// credentials that kLogin configures on the servers.
SmtpLogin login(Security security, QString user = QStringLiteral("ann"), QString password = QStringLiteral("s3cret pass"))
{
    SmtpLogin l;
    l.security = security;
    l.user = std::move(user);
    l.password = std::move(password);
    // The test authority is what lets the server certificates verify; a case that clears caFile
    // tests the untrusted path.
    l.caFile = test_ca().ca();
    return l;
}

// server_options() builds SmtpServer options: the --tls mode ("starttls" or "tls"), then the
// certificate and key of the named test certificate ("server", "other" or "self"), followed by
// more.
QStringList server_options(const char* tls, const char* cert, QStringList more = {})
{
    QStringList o{QStringLiteral("--tls"), QLatin1String(tls), QStringLiteral("--cert"), test_ca().cert(cert),
                  QStringLiteral("--key"), test_ca().key(cert)};
    return o + more;
}

// This is the only credential the scripted servers accept, and it must match the defaults of
// login().
const QStringList kLogin{QStringLiteral("--login"), QStringLiteral("ann:s3cret pass")};

// The Date header read back is now, give or take the time of a test.
void expect_fresh_headers(const ParsedMail& mail)
{
    ASSERT_FALSE(mail.date.isEmpty()) << "no readable Date header";
    // A header that does not parse as ISO gives an invalid QDateTime, which fails the next
    // assertion.
    const QDateTime date = QDateTime::fromString(mail.date, Qt::ISODate);
    ASSERT_TRUE(date.isValid()) << mail.date.toStdString();
    EXPECT_LT(qAbs(date.secsTo(QDateTime::currentDateTimeUtc())), 120) << mail.date.toStdString();
    // Exactly one Message-ID is allowed, and it must be a single <left@right> with no spaces, '@'
    // or angle brackets inside either side.
    ASSERT_EQ(mail.headers.count(QStringLiteral("Message-ID")), 1u);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^<[^<>@ ]+@[^<>@ ]+>$"))
                    .match(mail.headers.at(QStringLiteral("Message-ID")))
                    .hasMatch())
        << mail.headers.at(QStringLiteral("Message-ID")).toStdString();
}

} // namespace

// Each of the four STARTTLS/TLS and PLAIN/LOGIN combinations must deliver the same mail, with
// three attachments, byte for byte.
TEST(SmtpTls, LoggedInSubmissionDeliversAttachmentsIntact)
{
    ASSERT_TRUE(test_ca().error.isEmpty()) << test_ca().error.toStdString();
    QTemporaryDir dir;
    MailFields f = ann_to_bob(QStringLiteral("Over TLS"));
    QList<QByteArray> contents;
    // Sizes of 0, 52 and 700 KiB + 1 cover an empty attachment, a short one and a large one of odd
    // length. Seeding with size + 5 gives every file different content.
    for (qsizetype size : {0, 52, 700 * 1024 + 1}) {
        const QString path = dir.path() + QStringLiteral("/file-%1.bin").arg(size);
        contents.append(pattern_bytes(size, quint32(size) + 5));
        ASSERT_TRUE(write_file(path, contents.last()));
        f.attachments.append(path);
    }
    f.hasAttachments = true;

    struct Case {
        const char* what;
        Security security;
        QStringList serverOptions;
        const char* host;   // as typed: the certificate must carry it
        QByteArray auth;    // the server's record of the login
    };
    // Cases alternate between the host name and the numeric address across modes, so the
    // certificate must match both forms.
    const Case cases[] = {
        {"STARTTLS, AUTH PLAIN", Security::StartTls, server_options("starttls", "server", kLogin), "localhost",
         "PLAIN ann ok\n"},
        {"STARTTLS, AUTH LOGIN only", Security::StartTls,
         server_options("starttls", "server", kLogin + QStringList{QStringLiteral("--mechanisms"), QStringLiteral("LOGIN")}),
         "127.0.0.1", "LOGIN ann ok\n"},
        {"TLS, AUTH PLAIN", Security::Tls, server_options("tls", "server", kLogin), "127.0.0.1", "PLAIN ann ok\n"},
        {"TLS, AUTH LOGIN only", Security::Tls,
         server_options("tls", "server", kLogin + QStringList{QStringLiteral("--mechanisms"), QStringLiteral("LOGIN")}),
         "localhost", "LOGIN ann ok\n"},
    };
    for (const Case& c : cases) {
        // Each case gets its own server, so one case's login record and mails are not read by the
        // next.
        SmtpServer server(c.serverOptions);
        ASSERT_TRUE(server.started()) << c.what << ": " << server.error().toStdString();
        const QString serverText = QStringLiteral("%1:%2").arg(QLatin1String(c.host)).arg(server.port());
        const SendRun run = send_with(f, serverText, login(c.security));
        ASSERT_TRUE(run.finished) << c.what;
        EXPECT_TRUE(run.sent) << c.what << ": " << run.statuses.join(u'|').toStdString();
        // The first status must repeat the server text exactly as typed, host and port.
        EXPECT_EQ(run.statuses.value(0), QStringLiteral("Connected to ") + serverText) << c.what;
        EXPECT_EQ(run.statuses.last(), QStringLiteral("E-Mail was sent!")) << c.what;
        // The whole login record is compared, which proves there was exactly one attempt, with the
        // expected mechanism and outcome.
        EXPECT_EQ(server.authLog(), c.auth) << c.what;
        // The password never shows in what the form logs.
        EXPECT_FALSE(run.log.contains("s3cret")) << c.what;

        const QStringList mails = server.waitForMails(1);
        ASSERT_EQ(mails.size(), 1) << c.what;
        // The envelope file has the mail's name with its last four characters replaced by ".env".
        // It lists the sender and then the recipient.
        EXPECT_EQ(read_file(mails[0].chopped(4) + QStringLiteral(".env")), "ann@example.org\nbob@example.net\n");
        const ParsedMail mail = parse_mail(mails[0]);
        ASSERT_TRUE(mail.ok) << mail.error.toStdString();
        expect_fresh_headers(mail);
        // Part 0 is the body text, and attachments follow from part 1, hence the + 1 here and i +
        // 1 below.
        ASSERT_EQ(mail.parts.size(), contents.size() + 1) << c.what;
        for (qsizetype i = 0; i < contents.size(); ++i) {
            EXPECT_EQ(mail.names.value(i), f.attachments[i].section(u'/', -1)) << c.what;
            // The parts are compared as a boolean, so a mismatch reports the attachment index
            // instead of printing two large byte arrays.
            EXPECT_TRUE(mail.parts[i + 1] == contents[i]) << c.what << ": attachment " << i << " differs";
        }
    }
}

// Every refusal must leave the mail unsent, end on a status that gives the reason, and leave the
// server with no stored mail.
TEST(SmtpTls, RefusalsSayWhyAndSendNothing)
{
    ASSERT_TRUE(test_ca().error.isEmpty()) << test_ca().error.toStdString();
    struct Case {
        const char* what;
        QStringList serverOptions;
        SmtpLogin login;
        QString status;        // the start of the last status
        QString statusHas;     // and something it contains
        QByteArray auth;       // logins the server saw
    };
    // This is the same STARTTLS login with no authority file, so the test authority's certificates
    // are not trusted.
    SmtpLogin untrusted = login(Security::StartTls);
    untrusted.caFile.clear();
    // An empty auth expects no login attempt at all: these refusals come before AUTH, so no
    // credentials reach the server. The last case passes only kLogin, which gives a server that
    // speaks plain SMTP.
    const Case cases[] = {
        {"wrong password", server_options("starttls", "server", kLogin), login(Security::StartTls, "ann", "wrong"),
         QStringLiteral("Login refused: 535"), QStringLiteral("Authentication credentials invalid"), "PLAIN ann refused\n"},
        {"wrong password, AUTH LOGIN over TLS",
         server_options("tls", "server", kLogin + QStringList{QStringLiteral("--mechanisms"), QStringLiteral("LOGIN")}),
         login(Security::Tls, "ann", "wrong"), QStringLiteral("Login refused: 535"), QString(), "LOGIN ann refused\n"},
        {"no login offered", server_options("starttls", "server", {QStringLiteral("--no-auth")}), login(Security::StartTls),
         QStringLiteral("The server offers no login (AUTH PLAIN or LOGIN): 250-"), QStringLiteral("250 HELP"), ""},
        {"certificate for another host (STARTTLS)", server_options("starttls", "other", kLogin), login(Security::StartTls),
         QStringLiteral("The server's certificate was refused (nothing was sent): "), QStringLiteral("host name"), ""},
        {"certificate for another host (TLS)", server_options("tls", "other", kLogin), login(Security::Tls),
         QStringLiteral("The server's certificate was refused (nothing was sent): "), QStringLiteral("host name"), ""},
        {"certificate signed by itself", server_options("tls", "self", kLogin), login(Security::Tls),
         QStringLiteral("The server's certificate was refused (nothing was sent): "), QStringLiteral("self-signed"), ""},
        {"authority not trusted without --ca-file", server_options("starttls", "server", kLogin), untrusted,
         QStringLiteral("The server's certificate was refused (nothing was sent): "), QString(), ""},
        {"plain server without STARTTLS", kLogin, login(Security::StartTls),
         QStringLiteral("The server does not offer STARTTLS: 250-"), QString(), ""},
    };
    for (const Case& c : cases) {
        SmtpServer server(c.serverOptions);
        ASSERT_TRUE(server.started()) << c.what << ": " << server.error().toStdString();
        const SendRun run = send_with(ann_to_bob(QStringLiteral("x")), QStringLiteral("127.0.0.1:%1").arg(server.port()), c.login);
        ASSERT_TRUE(run.finished) << c.what;
        EXPECT_FALSE(run.sent) << c.what;
        // value() on index size - 1 gives an empty string when no status arrived at all, where
        // last() would need a non-empty list.
        const QString last = run.statuses.value(run.statuses.size() - 1);
        EXPECT_TRUE(last.startsWith(c.status)) << c.what << ": " << last.toStdString();
        // The check ignores case, so the wording of a TLS library's message can differ in
        // capitals.
        EXPECT_TRUE(last.contains(c.statusHas, Qt::CaseInsensitive)) << c.what << ": " << last.toStdString();
        EXPECT_FALSE(run.statuses.contains(QStringLiteral("E-Mail was sent!"))) << c.what;
        EXPECT_EQ(server.authLog(), c.auth) << c.what;
        // The wait is only 300 ms for a mail that must not arrive, which keeps the eight cases
        // short.
        EXPECT_TRUE(server.waitForMails(1, 300).isEmpty()) << c.what;
    }
}

// An authority file that cannot be read, or that holds no PEM certificate, must stop send() before
// any connection is made.
TEST(SmtpTls, NothingStartsWithAnUnusableAuthorityFile)
{
    QTemporaryDir dir;
    const QString notPem = dir.path() + QStringLiteral("/not.pem");
    ASSERT_TRUE(write_file(notPem, "hello\n"));
    // The peer only greets, and its connection count afterwards shows whether the client ever
    // connected.
    ScriptedPeer peer("220 hi\r\n");
    struct Case {
        QString caFile;
        QString status;
    };
    // The cases are a missing path, a directory, and a readable file with no certificate; each
    // refusal names the path given.
    const Case cases[] = {
        {dir.path() + QStringLiteral("/missing.pem"),
         QStringLiteral("Cannot read the certificate authority file: ") + dir.path() + QStringLiteral("/missing.pem")},
        {dir.path(), QStringLiteral("Cannot read the certificate authority file: ") + dir.path()},
        {notPem, QStringLiteral("No PEM certificate in the certificate authority file: ") + notPem},
    };
    for (const Case& c : cases) {
        SmtpLogin l = login(Security::StartTls);
        l.caFile = c.caFile;
        const SendRun run = send_with(ann_to_bob(QStringLiteral("x")), QStringLiteral("127.0.0.1:%1").arg(peer.port()), l);
        EXPECT_FALSE(run.started);
        EXPECT_EQ(run.statuses.value(0), c.status);
    }
    // The event loop runs for 100 ms, so a late connection attempt would have reached the peer
    // before the count is read.
    run_until([] { return false; }, 100);
    EXPECT_EQ(peer.connections(), 0);
}

TEST(SmtpTls, TextSlippedInBeforeTheHandshakeIsRefused)
{
    // RFC 3207 section 5: a reply smuggled in behind "220" before the
    // handshake would be taken as the server's once protected.
    ScriptedPeer peer("220 hi\r\n", {"250-mx\r\n250 STARTTLS\r\n", "220 go ahead\r\n250 AUTH PLAIN\r\n"});
    // The peer's reply to STARTTLS carries "250 AUTH PLAIN" in the same write as "220 go ahead".
    // The client must drop the connection rather than begin the handshake with that text buffered.
    const SendRun run = send_with(ann_to_bob(QStringLiteral("x")), QStringLiteral("127.0.0.1:%1").arg(peer.port()),
                                  login(Security::StartTls));
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.sent);
    EXPECT_EQ(run.statuses.last(), QStringLiteral("The server sent more than its reply to STARTTLS; nothing was sent."));
    // Only EHLO and STARTTLS reach the peer as commands; nothing follows the refused reply.
    EXPECT_EQ(peer.received(), (QList<QByteArray>{"EHLO example.org\r\n", "STARTTLS\r\n"}));
}

TEST(SmtpTls, PlainDialogueIsUnchangedByteForByte)
{
    // Security none: HELO and the six steps, no EHLO, no login even when a
    // user is filled in, and the same status lines as ever.
    ScriptedPeer peer("220 hi\r\n", {"250 hello\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n", "221 bye\r\n"});
    peer.setCloseAfter(6);
    // A user and password are filled in, yet with Security::None the dialogue must contain no EHLO
    // or AUTH.
    SmtpLogin l = login(Security::None);
    MailFields f = ann_to_bob(QStringLiteral("x"));
    // A fixed time with a 7200-second offset appears as +0200 in the Date line. Together with the
    // fixed Message-ID, this lets the DATA block be compared exactly.
    f.date = QDateTime(QDate(2025, 7, 1), QTime(9, 5, 3), QTimeZone(7200));
    f.messageId = "<fixed.id@example.org>";
    const QString serverText = QStringLiteral("127.0.0.1:%1").arg(peer.port());
    const SendRun run = send_with(f, serverText, l);
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.sent);
    EXPECT_EQ(run.statuses, (QStringList{QStringLiteral("Connected to ") + serverText, QStringLiteral("E-Mail was sent!")}));
    // The DATA block is the headers, a blank line, kOpening from the test support, the text, and
    // the CRLF "." CRLF terminator.
    EXPECT_EQ(peer.received(),
              (QList<QByteArray>{"HELO example.org\r\n", "MAIL FROM: <ann@example.org>\r\n", "RCPT TO: <bob@example.net>\r\n",
                                 "DATA\r\n",
                                 "From: ann@example.org\r\nTo: bob@example.net\r\nSubject: Webcam\r\n"
                                 "Date: Tue, 01 Jul 2025 09:05:03 +0200\r\nMessage-ID: <fixed.id@example.org>\r\n\r\n"
                                     + kOpening + "x\r\n.\r\n",
                                 "QUIT\r\n"}));
}

// A plain send with a default SmtpLogin to a real server must also carry a fresh Date and a
// well-formed Message-ID.
TEST(SmtpTls, PlainMailToARealServerCarriesDateAndMessageId)
{
    SmtpServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    const SendRun run = send_with(ann_to_bob(QStringLiteral("x")), QStringLiteral("127.0.0.1:%1").arg(server.port()), SmtpLogin{});
    ASSERT_TRUE(run.sent) << run.statuses.join(u'|').toStdString();
    const QStringList mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    const ParsedMail mail = parse_mail(mails[0]);
    ASSERT_TRUE(mail.ok) << mail.error.toStdString();
    expect_fresh_headers(mail);
}

TEST(SmtpTls, ServerLeavingDuringTheDataIsReported)
{
    // Writing to a connection the server has closed must come back as a
    // status line, not as a signal that ends the program.
    ASSERT_TRUE(test_ca().error.isEmpty()) << test_ca().error.toStdString();
    QProcess server;
    // tls_drop_server.py run without a mode argument is the server that leaves while the data is
    // being sent.
    const quint16 port = start_script(server, QStringLiteral("tls_drop_server.py"));
    ASSERT_NE(port, 0);

    QTemporaryDir dir;
    MailFields f = ann_to_bob(QStringLiteral("Too much"));
    const QString path = dir.path() + QStringLiteral("/big.bin");
    // The 24 MiB attachment keeps the client writing long after the server has gone.
    ASSERT_TRUE(write_file(path, pattern_bytes(24 * 1024 * 1024, 7)));
    f.attachments = {path};
    f.hasAttachments = true;
    // SIGPIPE as the program has it (QProcess set it aside in this one).
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    const SendRun run = send_with(f, QStringLiteral("localhost:%1").arg(port), login(Security::Tls));
    // The earlier SIGPIPE handling is restored at once, so later tests run as before.
    std::signal(SIGPIPE, previous);
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.sent);
    EXPECT_EQ(run.statuses.last(), QStringLiteral("The Server closed the connection.")) << run.statuses.join(u'|').toStdString();
    // Waiting here lets the script exit before the QProcess destructor runs.
    server.waitForFinished(5000);
}

namespace {

// A short mail over TLS to tls_drop_server.py walking away in `mode`.
SendRun send_to_leaving_server(const char* mode)
{
    // If the script never says it is ready, a default SendRun is returned; its finished is false,
    // so the caller's assertion fails.
    QProcess server;
    const quint16 port = start_script(server, QStringLiteral("tls_drop_server.py"), {QLatin1String(mode)});
    if (port == 0)
        return {};
    SendRun run = send_with(ann_to_bob(QStringLiteral("x")), QStringLiteral("localhost:%1").arg(port),
                            login(Security::Tls));
    // The script is waited for so that its QProcess is not destroyed while it is still running.
    server.waitForFinished(5000);
    return run;
}

} // namespace

TEST(SmtpTls, AServerClosingWithoutEndingTlsIsToldAsOneThatEndsIt)
{
    // Many servers drop the connection after a 421 without ending the TLS
    // session. The client must tell that as it tells a server that ends it
    // properly: the same reply read, the same closing status.
    ASSERT_TRUE(test_ca().error.isEmpty()) << test_ca().error.toStdString();
    // seen is indexed by the bool: seen[1] holds the clean close, seen[0] the bare one.
    QStringList seen[2];
    for (const bool clean : {true, false}) {
        const SendRun run = send_to_leaving_server(clean ? "clean" : "bare");
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(run.sent);
        // Both ways of leaving must still let the client read the 421 reply that came before the
        // close.
        EXPECT_TRUE(run.log.contains("421 4.3.2 Service shutting down")) << run.log.constData();
        seen[clean] = run.statuses;
    }
    ASSERT_FALSE(seen[true].isEmpty());
    EXPECT_TRUE(seen[true].last().contains(QStringLiteral("421 4.3.2 Service shutting down")))
        << seen[true].join(u'|').toStdString();
    // The first line names the server's port, which differs between the two.
    EXPECT_EQ(seen[false].mid(1), seen[true].mid(1)) << seen[false].join(u'|').toStdString() << "\n"
                                                     << seen[true].join(u'|').toStdString();
}

TEST(SmtpTls, AReplyJustBeforeAResetIsStillRead)
{
    // A server that answers and resets the connection at once: the answer
    // arrives with the reset and must still reach the dialogue.
    ASSERT_TRUE(test_ca().error.isEmpty()) << test_ca().error.toStdString();
    // In "reset" mode the script answers and resets at once; the 421 must still show in the
    // replies.
    const SendRun run = send_to_leaving_server("reset");
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.sent);
    EXPECT_TRUE(run.log.contains("421 4.3.2 Service shutting down")) << run.statuses.join(u'|').toStdString();
}

TEST(SmtpTls, ABrokenRecordIsReportedWithItsReason)
{
    // A record that does not decrypt ends the mail; the status says why
    // rather than an error number of none.
    ASSERT_TRUE(test_ca().error.isEmpty()) << test_ca().error.toStdString();
    const SendRun run = send_to_leaving_server("garbage");
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.sent);
    const QString last = run.statuses.last();
    EXPECT_TRUE(last.startsWith(QStringLiteral("Cannot Send Request.\r\n"))) << last.toStdString();
    // The prefix plus one character is the smallest length rejected. The status must carry at
    // least two characters after "Cannot Send Request.\r\n", so a lone digit does not pass as a
    // reason.
    EXPECT_GT(last.size(), QStringLiteral("Cannot Send Request.\r\n0").size()) << last.toStdString();
}
