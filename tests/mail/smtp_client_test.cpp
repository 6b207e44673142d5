/*
 * Tests SmtpClient end to end, against a local SmtpServer that stores each mail it takes and
 * against ScriptedPeer sockets that play fixed replies. send_mail connects the client's
 * statusChanged, replyReceived and finished signals into a SendRun, calls send, and spins the
 * event loop with run_until until finished fires or the limit passes, timing the whole run. Stored
 * mails are read back as files and parsed with parse_mail. Tests compare both the raw bytes on
 * disk, with CRLF, and the parsed body, with LF, which is why lf() exists. Each test builds its
 * own server or peer, so no state carries from one test to the next.
 */
#include "mail/smtp_client.h"

#include "mail_test_support.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane::mail;
using namespace korvane::mail::test;

namespace {

MailFields fields(QString text = QStringLiteral("Hello from the webcam"))
{
    return ann_to_bob(std::move(text));
}

// Sends one mail and waits (bounded) for the end of the exchange.
struct SendRun {
    // The return value of send; false means nothing was attempted and the loop was skipped.
    bool started = false;
    // Set only by the finished signal; false after send_mail means the loop limit ran out first.
    bool finished = false;
    bool sent = false;
    // Every statusChanged text in emission order, so last() is the final outcome.
    QStringList statuses;
    // All replyReceived texts concatenated, starting with the server greeting.
    QByteArray log;
    // Wall time from just before send until the loop stopped, covering the synchronous part of
    // send as well.
    qint64 ms = 0;
};

// timeoutMs is the client's own wait per reply, and limitMs bounds the event loop. The limit is
// kept above the timeout so the client's timeout, not the loop, ends a stalled run. The client
// lives on this stack frame, so the lambdas capturing run by reference never outlive it.
SendRun send_mail(const MailFields& f, const QString& server, int timeoutMs = 10000, int limitMs = 30000)
{
    SendRun run;
    SmtpClient client;
    client.setReplyTimeout(timeoutMs);
    QObject::connect(&client, &SmtpClient::statusChanged, [&](const QString& s) { run.statuses.append(s); });
    QObject::connect(&client, &SmtpClient::replyReceived, [&](const QByteArray& t) { run.log += t; });
    QObject::connect(&client, &SmtpClient::finished, [&](bool sent) {
        run.finished = true;
        run.sent = sent;
    });
    QElapsedTimer clock;
    clock.start();
    run.started = client.send(f, server);
    // When send refuses at once, statuses holds only what send emitted before returning.
    if (run.started)
        run_until([&] { return run.finished; }, limitMs);
    run.ms = clock.elapsed();
    return run;
}

// Turns CRLF into bare LF so expected raw text can be compared with parse_mail output; text is a
// by-value copy, so replace does not touch the caller's bytes.
std::string lf(QByteArray text)
{
    return text.replace("\r\n", "\n").toStdString();
}

// Builds the "host:port" text the client parses, using the server's own port.
QString server_text(quint16 port)
{
    return QStringLiteral("127.0.0.1:") + QString::number(port);
}

} // namespace

TEST(SmtpClient, MailWithoutAttachmentsReachesARealServer)
{
    SmtpServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    const SendRun run = send_mail(fields(), server_text(server.port()));
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.sent);
    // The first status names the address exactly as it was given to send.
    EXPECT_EQ(run.statuses.value(0), QStringLiteral("Connected to ") + server_text(server.port()));
    EXPECT_EQ(run.statuses.last(), QStringLiteral("E-Mail was sent!"));
    EXPECT_TRUE(run.log.startsWith("220 "));

    const QStringList mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    // The envelope file shares the mail's path with its last four characters replaced by ".env".
    // It lists the sender and the recipient, one per line.
    EXPECT_EQ(read_file(mails[0].chopped(4) + QStringLiteral(".env")), "ann@example.org\nbob@example.net\n");
    const ParsedMail mail = parse_mail(mails[0]);
    ASSERT_TRUE(mail.ok) << mail.error.toStdString();
    EXPECT_EQ(mail.headers.at(QStringLiteral("From")), QStringLiteral("ann@example.org"));
    EXPECT_EQ(mail.headers.at(QStringLiteral("To")), QStringLiteral("bob@example.net"));
    EXPECT_EQ(mail.headers.at(QStringLiteral("Subject")), QStringLiteral("Webcam"));
    // A mail without attachments carries no Mime-Version header.
    EXPECT_EQ(mail.headers.count(QStringLiteral("Mime-Version")), 0u);
    // The server keeps the lines as sent; Python's reader gives them with
    // bare line feeds.
    EXPECT_TRUE(read_file(mails[0]).endsWith("\r\n\r\n" + kOpening + "Hello from the webcam\r\n"));
    EXPECT_EQ(mail.body.toStdString(), lf(kOpening + "Hello from the webcam\r\n"));
}

TEST(SmtpClient, AttachmentsArriveByteForByte)
{
    SmtpServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    QTemporaryDir dir;
    MailFields f = fields();
    // The snapshot first, as the form lists it, then files of every line layout.
    const QString photo = dir.path() + QStringLiteral("/photo-mail.jpg");
    // A real JPEG comes first, so the test also covers a file that the image writer produced
    // rather than a byte pattern.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    ASSERT_TRUE(image.save(photo, "JPEG"));
    f.attachments.append(photo);
    QList<QByteArray> contents{read_file(photo)};
    // The sizes include an empty file, tiny ones, neighbours around 52 bytes and one just over 3
    // MiB. Each is filled by pattern_bytes with its own seed, size + 11, so no two files share
    // content.
    for (qsizetype size : {0, 3, 51, 52, 54, 3 * 1024 * 1024 + 1}) {
        const QString path = dir.path() + QStringLiteral("/file-%1.bin").arg(size);
        contents.append(pattern_bytes(size, quint32(size) + 11));
        ASSERT_TRUE(write_file(path, contents.last()));
        f.attachments.append(path);
    }
    // Listing files is not enough; hasAttachments must also be set for them to be sent.
    f.hasAttachments = true;

    const SendRun run = send_mail(f, server_text(server.port()));
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.sent) << run.statuses.join(u'|').toStdString();
    EXPECT_TRUE(run.statuses.contains(QStringLiteral("E-Mail was sent!")));
    EXPECT_TRUE(std::any_of(run.statuses.begin(), run.statuses.end(), [](const QString& s) {
        // A progress status must appear whose text ends with the quoted total.
        return s.startsWith(QStringLiteral("Sending Attachment...")) && s.endsWith(QStringLiteral(" Bytes from 3145728"));
    }));

    const QStringList mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    const ParsedMail mail = parse_mail(mails[0]);
    ASSERT_TRUE(mail.ok) << mail.error.toStdString();
    EXPECT_EQ(mail.headers.at(QStringLiteral("Mime-Version")), QStringLiteral("1.0"));
    // The first part is the text, followed by one part per attachment in list order; names are
    // compared in that same order.
    ASSERT_EQ(mail.parts.size(), contents.size() + 1);
    EXPECT_EQ(mail.parts[0].toStdString(), lf(kOpening + "Hello from the webcam"));
    for (qsizetype i = 0; i < contents.size(); ++i) {
        EXPECT_EQ(mail.names.value(i), f.attachments[i].section(u'/', -1)) << i;
        // Comparing with == keeps a mismatch from printing megabytes of attachment bytes into the
        // test log.
        EXPECT_TRUE(mail.parts[i + 1] == contents[i]) << "attachment " << i << " differs";
    }
}

TEST(SmtpClient, MessageTextArrivesUnchanged)
{
    SmtpServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    struct Case {
        const char* what;
        QString text;
        QByteArray body;   // after the opening sentence
    };
    QString longText;
    QByteArray longBody;
    // 3000 lines, each starting with a dot. The input uses LF, while the expected body uses CRLF
    // after every line. This makes the text span many writes and puts a leading dot on each line.
    for (int i = 0; i < 3000; ++i) {
        longText += QStringLiteral(".line %1 of a text far longer than one send\n").arg(i);
        longBody += QByteArray(".line ") + QByteArray::number(i) + " of a text far longer than one send\r\n";
    }
    // The bare LFs become CRLF and a final CRLF is added after "last". Lines of lone or leading
    // dots arrive exactly as written. A text that already ends in CRLF gets no extra line break.
    const Case cases[] = {
        {"dots and bare line feeds", QStringLiteral(".\n..two\n.three\nfour.\n\nlast"), ".\r\n..two\r\n.three\r\nfour.\r\n\r\nlast\r\n"},
        {"a text ending with a line break", QStringLiteral("one\r\ntwo\r\n"), "one\r\ntwo\r\n"},
        {"a text longer than one send", longText, longBody},
    };
    // One server collects every case, so waitForMails is given the running total and mails.last()
    // is the newest mail.
    int n = 0;
    for (const Case& c : cases) {
        const SendRun run = send_mail(fields(c.text), server_text(server.port()));
        ASSERT_TRUE(run.sent) << c.what << ": " << run.statuses.join(u'|').toStdString();
        const QStringList mails = server.waitForMails(++n);
        ASSERT_EQ(mails.size(), n) << c.what;
        const ParsedMail mail = parse_mail(mails.last());
        ASSERT_TRUE(mail.ok) << mail.error.toStdString();
        EXPECT_TRUE(read_file(mails.last()).endsWith("\r\n\r\n" + kOpening + c.body)) << c.what;
        EXPECT_EQ(mail.body.toStdString(), lf(kOpening + c.body)) << c.what;
    }
}

TEST(SmtpClient, ScriptedServersThatDoNotTakeTheMail)
{
    struct Case {
        const char* what;
        QByteArray greeting;
        QList<QByteArray> replies;
        // -1 in every case except the one that closes after its first reply.
        int closeAfter;
        QString status;
        // Lines the peer should have received; an empty list leaves them unchecked.
        QList<QByteArray> received;
    };
    const QString unexpected = QStringLiteral("The Server responds with an unexpected Response Code!");
    const Case cases[] = {
        {"554 greeting", "554 no service here\r\n", {}, -1, unexpected, {}},
        {"recipient refused",
         "220 hi\r\n",
         {"250 hello\r\n", "250 ok\r\n", "550 no such user\r\n"},
         -1,
         unexpected,
         {"HELO example.org\r\n", "MAIL FROM: <ann@example.org>\r\n", "RCPT TO: <bob@example.net>\r\n"}},
        {"mail refused after its data",
         "220 hi\r\n",
         {"250 hello\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "552 too big\r\n"},
         -1,
         unexpected,
         {}},
        {"connection closed after HELO",
         "220 hi\r\n",
         {"250 hello\r\n"},
         1,
         QStringLiteral("The Server closed the connection."),
         {"HELO example.org\r\n"}},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(c.greeting, c.replies);
        peer.setCloseAfter(c.closeAfter);
        // The reply timeout is 10 s, yet each case must end within 5 s. A refusal or close must
        // end the exchange at once, not by waiting out the timeout.
        const SendRun run = send_mail(fields(), server_text(peer.port()), 10000, 15000);
        ASSERT_TRUE(run.finished) << c.what;
        EXPECT_FALSE(run.sent) << c.what;
        EXPECT_EQ(run.statuses.last(), c.status) << c.what;
        EXPECT_FALSE(run.statuses.contains(QStringLiteral("E-Mail was sent!"))) << c.what;
        EXPECT_LT(run.ms, 5000) << c.what;
        if (!c.received.isEmpty()) {
            EXPECT_EQ(peer.received(), c.received) << c.what;
        }
    }
}

TEST(SmtpClient, ContinuedRepliesPassForTheirCode)
{
    ScriptedPeer peer("220-welcome\r\n220-to the\r\n220 test\r\n",
                      {"250-hello\r\n250-SIZE 1000\r\n250 HELP\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                       "250 queued\r\n", "221 bye\r\n"});
    // The peer closes after its sixth reply, the one to QUIT, so the whole exchange completes
    // first.
    peer.setCloseAfter(6);
    const SendRun run = send_mail(fields(QStringLiteral("x")), server_text(peer.port()));
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.sent);
    EXPECT_EQ(run.statuses.last(), QStringLiteral("E-Mail was sent!"));
    ASSERT_EQ(peer.received().size(), 6);
    EXPECT_EQ(peer.received().last(), "QUIT\r\n");
    // The fifth received item is the mail data, ending with the one-character text, CRLF, and the
    // dot line.
    EXPECT_TRUE(peer.received()[4].endsWith("\r\nx\r\n.\r\n"));
}

TEST(SmtpClient, SilentServerTimesOutAndTheProgramGoesOn)
{
    ScriptedPeer peer("");   // accepts, then says nothing
    // A 300 ms reply timeout. The bounds of 250 ms and 5 s below leave room for timer slack but
    // rule out both an early abort and a hang.
    const SendRun run = send_mail(fields(), server_text(peer.port()), 300, 10000);
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.sent);
    EXPECT_EQ(run.statuses.last(), QStringLiteral("SMTP service error, timed out while waiting for response"));
    EXPECT_GE(run.ms, 250);
    EXPECT_LT(run.ms, 5000);

    // A greeting that comes, then silence after HELO: the same message.
    ScriptedPeer later("220 hi\r\n");
    // Only HELO reaches the peer: the client times out waiting for its reply and sends nothing
    // more.
    const SendRun run2 = send_mail(fields(), server_text(later.port()), 300, 10000);
    EXPECT_EQ(run2.statuses.last(), QStringLiteral("SMTP service error, timed out while waiting for response"));
    EXPECT_EQ(later.received(), QList<QByteArray>{"HELO example.org\r\n"});
}

TEST(SmtpClient, FailuresBeforeTheDialogue)
{
    // The port is bound and then released when the scope ends, so nothing listens there and
    // connecting is refused.
    quint16 closedPort;
    {
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost, 0));
        closedPort = s.serverPort();
    }
    const SendRun refused = send_mail(fields(), server_text(closedPort));
    ASSERT_TRUE(refused.finished);
    EXPECT_FALSE(refused.sent);
    EXPECT_EQ(refused.statuses.last(), QStringLiteral("Cannot Connect to 127.0.0.1:%1\r\nConnection refused.").arg(closedPort));

    // The .invalid top-level domain is reserved and never resolves, so lookup fails within the 5 s
    // reply timeout.
    const SendRun unknown = send_mail(fields(), QStringLiteral("no-such-host.invalid"), 5000);
    EXPECT_FALSE(unknown.sent);
    EXPECT_EQ(unknown.statuses.last(), QStringLiteral("Unknown Host: no-such-host.invalid"));

    // Port 99999 is out of range, so send returns false without connecting and reports the whole
    // server text as an unknown host.
    const SendRun badPort = send_mail(fields(), QStringLiteral("localhost:99999"));
    EXPECT_FALSE(badPort.started);
    EXPECT_EQ(badPort.statuses.last(), QStringLiteral("Unknown Host: localhost:99999"));
}

TEST(SmtpClient, NothingIsSentForABadRecipientOrAnUnreadableAttachment)
{
    ScriptedPeer peer("220 hi\r\n");
    // An empty recipient and one without an @ are both refused before any connection is made.
    for (const QString& to : {QString(), QStringLiteral("bob.example.net")}) {
        MailFields f = fields();
        f.to = to;
        const SendRun run = send_mail(f, server_text(peer.port()));
        EXPECT_FALSE(run.started);
        EXPECT_EQ(run.statuses.value(0), QStringLiteral("To: Is not correct!"));
    }
    QTemporaryDir dir;
    MailFields f = fields();
    f.attachments = {dir.path() + QStringLiteral("/gone.jpg")};
    f.hasAttachments = true;
    const SendRun run = send_mail(f, server_text(peer.port()));
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.statuses.value(0), QStringLiteral("Cannot read attachment: ") + f.attachments[0]);
    // Spins the event loop for 100 ms so that a delayed connection attempt would still show up in
    // connections().
    run_until([] { return false; }, 100);
    EXPECT_EQ(peer.connections(), 0);
}

TEST(SmtpClient, ServerThatStopsReadingHoldsTheComposerBackAndTimesOut)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/large.bin");
    // A 64 MiB attachment, while the peer stops reading once DATA is accepted.
    ASSERT_TRUE(write_file(path, pattern_bytes(64 * 1024 * 1024)));
    ScriptedPeer peer("220 hi\r\n", {"250 hello\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"});
    peer.setStallAtData(true);
    MailFields f = fields();
    f.attachments = {path};
    f.hasAttachments = true;

    SmtpClient client;
    // A one-second reply timeout is what ends the run once the socket stops draining.
    client.setReplyTimeout(1000);
    QStringList statuses;
    bool finished = false;
    QObject::connect(&client, &SmtpClient::statusChanged, [&](const QString& s) { statuses.append(s); });
    QObject::connect(&client, &SmtpClient::finished, [&](bool) { finished = true; });
    ASSERT_TRUE(client.send(f, server_text(peer.port())));
    ASSERT_TRUE(run_until([&] { return finished; }, 20000));
    EXPECT_EQ(statuses.last(), QStringLiteral("SMTP service error, timed out while waiting for response"));
    // Only what the socket took was composed: far less than the 86 MB of
    // the encoded file.
    EXPECT_GT(client.bytesComposed(), 0);
    EXPECT_LT(client.bytesComposed(), 32 * 1024 * 1024);
}
