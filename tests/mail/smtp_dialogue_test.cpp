/*
 * Unit tests for SmtpDialogue and SmtpReplyReader. SmtpDialogue maps each reply code to an Action
 * plus the next command line, and is driven by start() and then onReply(code), with line() and
 * expectedReply() read after each reply. SmtpReplyReader splits received bytes into whole replies
 * and is driven by feed() and then takeReplies().
 */
#include "mail/smtp_dialogue.h"
#include "mail/smtp_reply_reader.h"

#include <gtest/gtest.h>

using namespace korvane::mail;
using Action = SmtpDialogue::Action;

// The recipient's surrounding spaces are trimmed in RCPT TO. After start, the dialogue is at step
// 0 and waits for the 220 greeting.
TEST(SmtpDialogue, SixStepsWithTheirExpectedReplies)
{
    SmtpDialogue d(QStringLiteral("ann@example.org"), QStringLiteral("  bob@example.net "));
    d.start();
    EXPECT_EQ(d.step(), 0);
    EXPECT_EQ(d.expectedReply(), 220);
    struct Step {
        int reply;
        Action action;
        QByteArray line;
        int expected;
    };
    const Step steps[] = {
        {220, Action::SendLine, "HELO example.org\r\n", 250},
        {250, Action::SendLine, "MAIL FROM: <ann@example.org>\r\n", 250},
        {250, Action::SendLine, "RCPT TO: <bob@example.net>\r\n", 250},
        {250, Action::SendLine, "DATA\r\n", 354},
        {354, Action::SendMailData, "", 250},
        {250, Action::Sent, "QUIT\r\n", 221},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(d.onReply(s.reply), s.action) << "reply " << s.reply;
        EXPECT_EQ(d.line(), s.line);
        EXPECT_EQ(d.expectedReply(), s.expected);
    }
    // After Sent the step returns to 0 and no reply is awaited.
    EXPECT_EQ(d.step(), 0);
    EXPECT_FALSE(d.awaitingReply());
    // The answer to QUIT is only logged.
    EXPECT_EQ(d.onReply(221), Action::Ignore);
}

// Any code other than the expected one yields Unexpected at that step. After that the dialogue
// waits for nothing and ignores even a 250.
TEST(SmtpDialogue, AnotherCodeEndsTheExchange)
{
    struct Case {
        const char* what;
        QList<int> replies;
    };
    const Case cases[] = {
        {"554 greeting", {554}},
        {"HELO refused", {220, 501}},
        {"recipient refused", {220, 250, 250, 550}},
        {"DATA refused", {220, 250, 250, 250, 503}},
        {"mail refused after its data", {220, 250, 250, 250, 354, 552}},
        {"not a number", {220, 0}},
    };
    for (const Case& c : cases) {
        SmtpDialogue d(QStringLiteral("a@b.c"), QStringLiteral("d@e.f"));
        d.start();
        Action last = Action::Ignore;
        for (int r : c.replies)
            last = d.onReply(r);
        EXPECT_EQ(last, Action::Unexpected) << c.what;
        EXPECT_FALSE(d.awaitingReply()) << c.what;
        EXPECT_EQ(d.onReply(250), Action::Ignore) << c.what;
    }
}

// The domain is everything after the first @, and a sender without an @ is used whole.
TEST(SmtpDialogue, HeloDomainIsTheSenderTextAfterItsFirstAt)
{
    EXPECT_EQ(SmtpDialogue::heloDomain(QStringLiteral("ann@example.org")), QStringLiteral("example.org"));
    EXPECT_EQ(SmtpDialogue::heloDomain(QStringLiteral("a@b@c")), QStringLiteral("b@c"));
    EXPECT_EQ(SmtpDialogue::heloDomain(QStringLiteral("webcam")), QStringLiteral("webcam"));
}

TEST(SmtpDialogue, CommandArgumentsStayOnOneLine)
{
    // The recipient smuggles CRLF and a second RCPT command into its text.
    SmtpDialogue d(QStringLiteral("ann@example.org"), QStringLiteral("bob@example.net>\r\nRCPT TO: <eve@x.y"));
    d.start();
    d.onReply(220);
    d.onReply(250);
    d.onReply(250);
    // Each of the CR and LF characters became a space, so the injected text stays part of the one
    // RCPT TO line.
    EXPECT_EQ(d.line(), "RCPT TO: <bob@example.net>  RCPT TO: <eve@x.y>\r\n");
    EXPECT_EQ(d.line().count('\n'), 1);
}

// The code of a multi-line reply comes from its final line; a bare LF also ends a line, and a
// partial line yields no reply yet.
TEST(SmtpReplyReader, RepliesAreWholeWhateverTheReceives)
{
    struct Case {
        const char* what;
        QList<QByteArray> chunks;
        QList<int> codes;
    };
    const Case cases[] = {
        {"one line", {"220 ready\r\n"}, {220}},
        {"split across receives", {"22", "0 rea", "dy\r", "\n"}, {220}},
        {"continued reply is one reply", {"250-first\r\n250-second\r\n250 last\r\n"}, {250}},
        {"continuation in a later receive", {"250-first\r\n", "250 last\r\n"}, {250}},
        {"two replies in one receive", {"250 ok\r\n354 go\r\n"}, {250, 354}},
        {"bare line feed", {"221 bye\n"}, {221}},
        {"just the code", {"250\r\n"}, {250}},
        {"not digits", {"hello\r\n"}, {0}},
        {"no line end yet", {"220 ready"}, {}},
    };
    for (const Case& c : cases) {
        SmtpReplyReader r;
        for (const QByteArray& chunk : c.chunks)
            EXPECT_TRUE(r.feed(chunk)) << c.what;
        QList<int> codes;
        for (const auto& reply : r.takeReplies())
            codes.append(reply.code);
        EXPECT_EQ(codes, c.codes) << c.what;
    }
}

// feed returns false once an unfinished line reaches 100 KiB, or once continuation lines keep one
// reply open far longer than any real server would.
TEST(SmtpReplyReader, EndlessReplyIsRefused)
{
    SmtpReplyReader r;
    bool ok = true;
    for (int i = 0; i < 100 && ok; ++i)
        ok = r.feed(QByteArray(1024, 'x'));
    EXPECT_FALSE(ok);
    SmtpReplyReader continued;
    ok = true;
    for (int i = 0; i < 10000 && ok; ++i)
        ok = continued.feed("250-more and more of the same reply\r\n");
    EXPECT_FALSE(ok);
}
