/*
 * Tests the helpers for secured sending and mail headers: security words and default ports, server
 * text parsing, EHLO capability parsing and mechanism choice, AUTH lines, and one-line quoting of
 * replies. It also tests SmtpDialogue driven with an SmtpLogin, and the Date and Message-ID
 * headers with stamp_mail and MimeComposer. run() feeds a list of Exchange steps into a dialogue,
 * where code 0 stands for a finished TLS handshake and is routed to onTlsReady().
 */
#include "mail/mail_headers.h"
#include "mail/mime_composer.h"
#include "mail/net_helpers.h"
#include "mail/smtp_dialogue.h"
#include "mail/smtp_login.h"

#include "mail_test_support.h"

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane::mail;
using Action = SmtpDialogue::Action;

TEST(SmtpLogin, SecurityWordsAndTheirDefaultPorts)
{
    struct Case {
        const char* text;
        std::optional<Security> security;
    };
    // Matching ignores case and surrounding spaces, and "ssl" and the empty text are not accepted.
    // The loop below checks that security_name and parse_security round-trip for all three values.
    const Case cases[] = {
        {"none", Security::None},       {"STARTTLS", Security::StartTls}, {" tls ", Security::Tls},
        {"StartTls", Security::StartTls}, {"ssl", std::nullopt},          {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_security(QString::fromLatin1(c.text)), c.security) << c.text;
    for (Security s : {Security::None, Security::StartTls, Security::Tls})
        EXPECT_EQ(parse_security(security_name(s)), s);
}

TEST(SmtpLogin, ServerTextPortDefaultsByTheSecurity)
{
    struct Case {
        const char* what;
        const char* text;
        Security security;
        const char* host;   // nullptr: refused
        quint16 port;
    };
    // The defaults are 25 for None, 587 for STARTTLS and 465 for TLS. A port in the text always
    // wins, and spaces around the host and port are ignored. A port must lie in 1 to 65535 and the
    // host must not be empty.
    const Case cases[] = {
        {"plain, no port", "mail.example.org", Security::None, "mail.example.org", 25},
        {"STARTTLS, no port", "mail.example.org", Security::StartTls, "mail.example.org", 587},
        {"TLS, no port", "mail.example.org", Security::Tls, "mail.example.org", 465},
        {"a port given wins over the default", "mail.example.org:2525", Security::Tls, "mail.example.org", 2525},
        {"port 25 with STARTTLS stays 25", "10.0.0.1:25", Security::StartTls, "10.0.0.1", 25},
        {"spaces around", "  smtp.example.net : 587 ", Security::None, "smtp.example.net", 587},
        {"port 0", "host:0", Security::StartTls, nullptr, 0},
        {"port too large", "host:65536", Security::Tls, nullptr, 0},
        {"no host", ":587", Security::StartTls, nullptr, 0},
        {"port not a number", "host:smtp", Security::None, nullptr, 0},
    };
    for (const Case& c : cases) {
        const auto a = parse_server_text(QString::fromLatin1(c.text), default_port(c.security));
        if (!c.host) {
            EXPECT_FALSE(a.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(a.has_value()) << c.what;
        EXPECT_EQ(a->host, QString::fromLatin1(c.host)) << c.what;
        EXPECT_EQ(a->port, c.port) << c.what;
    }
}

TEST(SmtpLogin, EhloRepliesAreReadForStartTlsAndLogins)
{
    struct Case {
        const char* what;
        QByteArray reply;
        bool startTls;
        QStringList mechanisms;
        QString chosen;
    };
    // Only the lines after the first are read as extensions. AUTH is read with a space or with an
    // equals sign, and mechanisms are upper-cased. PLAIN is chosen over LOGIN whichever comes
    // first, and unknown mechanisms are listed but never chosen.
    const Case cases[] = {
        {"both offered", "250-mail.example.org\r\n250-STARTTLS\r\n250-AUTH LOGIN PLAIN\r\n250 HELP\r\n", true,
         {"LOGIN", "PLAIN"}, "PLAIN"},
        {"LOGIN only, lower case", "250-hi\r\n250-auth login cram-md5\r\n250 8BITMIME\r\n", false,
         {"LOGIN", "CRAM-MD5"}, "LOGIN"},
        {"old AUTH= form", "250-hi\r\n250-AUTH=PLAIN LOGIN\r\n250 SIZE 100\r\n", false, {"PLAIN", "LOGIN"}, "PLAIN"},
        {"only mechanisms we do not know", "250-hi\r\n250 AUTH CRAM-MD5 XOAUTH2\r\n", false, {"CRAM-MD5", "XOAUTH2"}, ""},
        {"no extensions", "250 hi\r\n", false, {}, ""},
        {"the greeting line names no extension", "250-STARTTLS AUTH PLAIN\r\n250 HELP\r\n", false, {}, ""},
    };
    for (const Case& c : cases) {
        const EhloCapabilities caps = parse_ehlo_reply(c.reply);
        EXPECT_EQ(caps.startTls, c.startTls) << c.what;
        EXPECT_EQ(caps.authMechanisms, c.mechanisms) << c.what;
        EXPECT_EQ(choose_auth_mechanism(caps), c.chosen) << c.what;
    }
}

TEST(SmtpLogin, AuthLinesAndQuotedReplies)
{
    // RFC 4616: authorization id (empty), NUL, user, NUL, password.
    EXPECT_EQ(auth_plain_line(QStringLiteral("ann"), QStringLiteral("s3cret")),
              "AUTH PLAIN " + QByteArray("\0ann\0s3cret", 11).toBase64() + "\r\n");
    // Non-ASCII user names and passwords are encoded as UTF-8 before base64.
    EXPECT_EQ(auth_plain_line(QStringLiteral("j\u00f6rg"), QStringLiteral("p\u00e4ss word")),
              "AUTH PLAIN " + (QByteArray(1, '\0') + QStringLiteral("j\u00f6rg").toUtf8() + '\0' + QStringLiteral("p\u00e4ss word").toUtf8()).toBase64() + "\r\n");
    // The AUTH LOGIN answer is the user alone, base64-encoded, with CRLF.
    EXPECT_EQ(auth_login_line(QStringLiteral("ann")), "YW5u\r\n");

    EXPECT_EQ(reply_one_line("535 5.7.8 Authentication credentials invalid\r\n"),
              QStringLiteral("535 5.7.8 Authentication credentials invalid"));
    // Lines of a multi-line reply are joined with " / " and their CRLFs dropped.
    EXPECT_EQ(reply_one_line("250-a\r\n250 b\r\n"), QStringLiteral("250-a / 250 b"));
    // Control bytes, including ESC, each become '?', so server text cannot drive a terminal.
    EXPECT_EQ(reply_one_line("550 bad\x01\x1b[31m\r\n"), QStringLiteral("550 bad??[31m"));
    // The second argument caps the quoted length, here at 20 characters.
    EXPECT_EQ(reply_one_line(QByteArray(1000, 'x'), 20).size(), 20);
}

namespace {
// One step of run(): a reply, or code 0 for the end of the TLS handshake, followed by the expected
// action and line.
struct Exchange {
    int code;
    QByteArray text;         // the reply
    Action action;           // what the dialogue does
    QByteArray line;         // and sends
};

void run(SmtpDialogue& d, const QList<Exchange>& steps, const char* what)
{
    d.start();
    for (const Exchange& s : steps) {
        Action a = s.code == 0 ? d.onTlsReady() : d.onReply(s.code, s.text);
        EXPECT_EQ(a, s.action) << what << ": after " << s.text.toStdString();
        EXPECT_EQ(d.line(), s.line) << what << ": after " << s.text.toStdString();
    }
}

// The password is always "pw"; passing an empty user builds a login that is never used.
SmtpLogin login(Security security, QString user = QStringLiteral("ann"))
{
    SmtpLogin l;
    l.security = security;
    l.user = std::move(user);
    l.password = QStringLiteral("pw");
    return l;
}
} // namespace

TEST(SmtpDialogue, ProtectedOpeningsThenTheSteps)
{
    const QByteArray ehloTls = "250-mx\r\n250-STARTTLS\r\n250 HELP\r\n";
    const QByteArray ehloAuth = "250-mx\r\n250-AUTH PLAIN LOGIN\r\n250 HELP\r\n";
    const QByteArray plain = "AUTH PLAIN " + QByteArray("\0ann\0pw", 7).toBase64() + "\r\n";
    // The steps after a successful opening are the same for every case and are appended to each
    // opening.
    const QList<Exchange> tail = {
        {250, "250 ok\r\n", Action::SendLine, "RCPT TO: <bob@example.net>\r\n"},
        {250, "250 ok\r\n", Action::SendLine, "DATA\r\n"},
        {354, "354 go\r\n", Action::SendMailData, ""},
        {250, "250 queued\r\n", Action::Sent, "QUIT\r\n"},
    };
    struct Case {
        const char* what;
        SmtpLogin login;
        QList<Exchange> opening;
    };
    // With STARTTLS, the 220 reply to STARTTLS yields StartTls with no line. After the handshake,
    // EHLO is sent again, and AUTH is read from that second reply. With TLS, the first EHLO
    // already leads to AUTH. With no user, MAIL FROM follows EHLO even though AUTH is offered.
    const Case cases[] = {
        {"STARTTLS and AUTH PLAIN", login(Security::StartTls),
         {{220, "220 mx\r\n", Action::SendLine, "EHLO example.org\r\n"},
          {250, ehloTls, Action::SendLine, "STARTTLS\r\n"},
          {220, "220 go ahead\r\n", Action::StartTls, ""},
          {0, "(handshake)", Action::SendLine, "EHLO example.org\r\n"},
          {250, ehloAuth, Action::SendLine, plain},
          {235, "235 ok\r\n", Action::SendLine, "MAIL FROM: <ann@example.org>\r\n"}}},
        {"TLS and AUTH LOGIN", login(Security::Tls),
         {{220, "220 mx\r\n", Action::SendLine, "EHLO example.org\r\n"},
          {250, "250-mx\r\n250 AUTH LOGIN\r\n", Action::SendLine, "AUTH LOGIN\r\n"},
          {334, "334 VXNlcm5hbWU6\r\n", Action::SendLine, "YW5u\r\n"},
          {334, "334 UGFzc3dvcmQ6\r\n", Action::SendLine, "cHc=\r\n"},
          {235, "235 ok\r\n", Action::SendLine, "MAIL FROM: <ann@example.org>\r\n"}}},
        {"TLS without a login", login(Security::Tls, QString()),
         {{220, "220 mx\r\n", Action::SendLine, "EHLO example.org\r\n"},
          {250, ehloAuth, Action::SendLine, "MAIL FROM: <ann@example.org>\r\n"}}},
    };
    for (const Case& c : cases) {
        SmtpDialogue d(QStringLiteral("ann@example.org"), QStringLiteral("bob@example.net"), c.login);
        run(d, c.opening + tail, c.what);
        // The dialogue reports encryption in all three cases, including TLS without a login.
        EXPECT_TRUE(d.encrypted()) << c.what;
    }
}

TEST(SmtpDialogue, ProtectedOpeningFailuresQuoteTheServer)
{
    struct Case {
        const char* what;
        SmtpLogin login;
        QList<std::pair<int, QByteArray>> replies;
        QString failure;
    };
    const QByteArray ehloAuth = "250-mx\r\n250 AUTH PLAIN\r\n";
    // Failures in the secured opening quote the server's reply on one line. The two unknown-login
    // cases differ in what they quote: the whole reply when no AUTH line exists, only the AUTH
    // line otherwise. Once secured, an unexpected code appends the quoted reply to the old
    // message. The plain dialogue keeps that message unquoted.
    const Case cases[] = {
        {"no STARTTLS offered", login(Security::StartTls), {{220, "220 mx\r\n"}, {250, "250-mx\r\n250 HELP\r\n"}},
         "The server does not offer STARTTLS: 250-mx / 250 HELP"},
        {"STARTTLS refused", login(Security::StartTls),
         {{220, "220 mx\r\n"}, {250, "250-mx\r\n250 STARTTLS\r\n"}, {454, "454 TLS not available\r\n"}},
         "The server refused STARTTLS: 454 TLS not available"},
        {"EHLO refused", login(Security::Tls), {{220, "220 mx\r\n"}, {502, "502 no EHLO here\r\n"}},
         "The server refused EHLO: 502 no EHLO here"},
        {"wrong password", login(Security::Tls),
         {{220, "220 mx\r\n"}, {250, ehloAuth}, {535, "535 5.7.8 Authentication credentials invalid\r\n"}},
         "Login refused: 535 5.7.8 Authentication credentials invalid"},
        {"no login offered", login(Security::Tls), {{220, "220 mx\r\n"}, {250, "250-mx\r\n250 8BITMIME\r\n"}},
         "The server offers no login (AUTH PLAIN or LOGIN): 250-mx / 250 8BITMIME"},
        {"only unknown logins", login(Security::Tls), {{220, "220 mx\r\n"}, {250, "250-mx\r\n250 AUTH CRAM-MD5\r\n"}},
         "The server offers no login (AUTH PLAIN or LOGIN): AUTH CRAM-MD5"},
        {"greeting refused", login(Security::Tls), {{554, "554 go away\r\n"}},
         "The Server responds with an unexpected Response Code!\r\n554 go away"},
        {"sender refused after the login", login(Security::Tls),
         {{220, "220 mx\r\n"}, {250, ehloAuth}, {235, "235 ok\r\n"}, {553, "553 5.7.1 not your address\r\n"}},
         "The Server responds with an unexpected Response Code!\r\n553 5.7.1 not your address"},
        {"the plain dialogue keeps its one message", login(Security::None),
         {{220, "220 mx\r\n"}, {250, "250 hello\r\n"}, {550, "550 no\r\n"}},
         "The Server responds with an unexpected Response Code!"},
    };
    for (const Case& c : cases) {
        SmtpDialogue d(QStringLiteral("ann@example.org"), QStringLiteral("bob@example.net"), c.login);
        d.start();
        Action last = Action::Ignore;
        for (const auto& [code, text] : c.replies)
            last = d.onReply(code, text);
        EXPECT_EQ(last, Action::Unexpected) << c.what;
        EXPECT_EQ(d.failure(), c.failure) << c.what;
        EXPECT_FALSE(d.awaitingReply()) << c.what;
        EXPECT_EQ(d.onReply(250, "250 ok\r\n"), Action::Ignore) << c.what;
    }
}

TEST(SmtpDialogue, WithoutProtectionALoginIsNeverUsed)
{
    // The user and password of the form do not change the plain dialogue.
    SmtpDialogue d(QStringLiteral("ann@example.org"), QStringLiteral("bob@example.net"), login(Security::None));
    d.start();
    EXPECT_EQ(d.onReply(220, "220 mx\r\n"), Action::SendLine);
    EXPECT_EQ(d.line(), "HELO example.org\r\n");
    // With Security::None the dialogue sends HELO and goes straight to MAIL FROM, even though AUTH
    // is offered.
    EXPECT_EQ(d.onReply(250, "250-mx\r\n250 AUTH PLAIN\r\n"), Action::SendLine);
    EXPECT_EQ(d.line(), "MAIL FROM: <ann@example.org>\r\n");
}

TEST(MailHeaders, DateIsRfc5322WhateverTheLocale)
{
    struct Case {
        QDateTime when;
        QByteArray text;
    };
    const Case cases[] = {
        {QDateTime(QDate(2025, 7, 1), QTime(9, 5, 3), QTimeZone(7200)), "Tue, 01 Jul 2025 09:05:03 +0200"},
        {QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), QTimeZone(-(3 * 3600 + 1800))), "Thu, 29 Feb 2024 23:59:59 -0330"},
        {QDateTime(QDate(2000, 1, 2), QTime(0, 0, 0), QTimeZone(0)), "Sun, 02 Jan 2000 00:00:00 +0000"},
    };
    // A French default locale would give French day and month names if the formatter used it. The
    // C locale is restored afterwards so later tests are unaffected.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    for (const Case& c : cases)
        EXPECT_EQ(rfc5322_date(c.when), c.text);
    QLocale::setDefault(QLocale::c());
}

TEST(MailHeaders, MessageIdsAreUniqueAndWellFormed)
{
    // The domain of a Message-ID is taken from the sender only when the sender has exactly one @
    // followed by a plain domain; otherwise korvane.localhost is used.
    const QRegularExpression form(QStringLiteral("^<[0-9a-z]+\\.[0-9a-z]+@([A-Za-z0-9.-]+)>$"));
    const QDateTime now = QDateTime::currentDateTime();
    struct Case {
        const char* from;
        const char* domain;
    };
    const Case cases[] = {
        {"ann@example.org", "example.org"},
        {"webcam", "korvane.localhost"},
        {"a@b@c", "korvane.localhost"},
        {"ann@[10.0.0.1]", "korvane.localhost"},
        {"ann@exa mple.org", "korvane.localhost"},
    };
    QSet<QByteArray> seen;
    for (const Case& c : cases) {
        const QByteArray id = make_message_id(QString::fromLatin1(c.from), now);
        const auto m = form.match(QString::fromLatin1(id));
        ASSERT_TRUE(m.hasMatch()) << id.toStdString();
        EXPECT_EQ(m.captured(1), QString::fromLatin1(c.domain)) << c.from;
        seen.insert(id);
    }
    for (int i = 0; i < 100; ++i)
        seen.insert(make_message_id(QStringLiteral("ann@example.org"), now));
    // 105 distinct ids come from 5 cases plus 100 calls that share one sender and one timestamp,
    // so uniqueness cannot rest on the time alone.
    EXPECT_EQ(seen.size(), 105);
}

TEST(MailHeaders, StampedMailsCarryDateAndMessageIdAfterTheSubject)
{
    MailFields f = korvane::mail::test::ann_to_bob(QStringLiteral("Hello"));
    f.date = QDateTime(QDate(2025, 7, 1), QTime(9, 5, 3), QTimeZone(7200));
    f.messageId = "<abc.def@example.org>";
    QByteArray out;
    ASSERT_EQ(MimeComposer::composeAll(f, out), MimeComposer::Status::Done);
    // Date and Message-ID follow Subject in the composed mail, and a blank line follows them.
    EXPECT_TRUE(out.startsWith("From: ann@example.org\r\nTo: bob@example.net\r\nSubject: Webcam\r\n"
                               "Date: Tue, 01 Jul 2025 09:05:03 +0200\r\nMessage-ID: <abc.def@example.org>\r\n\r\n"))
        << out.toStdString();

    MailFields g = korvane::mail::test::ann_to_bob(QStringLiteral("Hello"));
    // stamp_mail fills Date with the current time and builds the Message-ID from the sender.
    stamp_mail(g);
    EXPECT_TRUE(g.date.isValid());
    EXPECT_LT(qAbs(g.date.secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_TRUE(g.messageId.endsWith("@example.org>"));
    // A mail stamped already keeps its headers.
    const QByteArray id = g.messageId;
    stamp_mail(g);
    EXPECT_EQ(g.messageId, id);
}
