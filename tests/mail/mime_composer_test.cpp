/*
 * Checks the exact bytes the MIME composer produces. It covers the single-part and multipart
 * layouts, how message text lines are converted and dot-stuffed, and that header fields cannot
 * inject line breaks. It also checks the base64 line layout for each file length, progress
 * callbacks, that piecewise production matches one-shot composition, and read failures. A last
 * test covers the attachment name, tooltip and recipient helpers.
 */
#include "mail/base64_lines.h"
#include "mail/mime_composer.h"

#include "mail_test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane::mail;
using namespace korvane::mail::test;

namespace {

MailFields fields(QString text = QStringLiteral("Hello"))
{
    return ann_to_bob(std::move(text));
}

// The output is returned even when composition fails; the status is reported only when asked for.
QByteArray compose(const MailFields& f, MimeComposer::Status* status = nullptr)
{
    QByteArray out;
    const auto s = MimeComposer::composeAll(f, out);
    if (status)
        *status = s;
    return out;
}

// The data lines of the first attachment of a composed mail.
QList<QByteArray> data_lines(const QByteArray& mail)
{
    // Skips from the first attachment header to its blank line and stops before the next boundary.
    // Because that boundary starts with CR LF, the last data line keeps its own CR LF. Splitting
    // on LF leaves an empty tail entry, which is removed; an empty file therefore gives no lines.
    const QByteArray marker = "Content-Disposition: attachment;";
    qsizetype start = mail.indexOf(marker);
    start = mail.indexOf("\r\n\r\n", start) + 4;
    const qsizetype end = mail.indexOf("\r\n--NextMimePart", start);
    QList<QByteArray> lines = mail.mid(start, end - start).split('\n');
    lines.removeLast();   // after the last line break
    for (QByteArray& l : lines) {
        // Every data line has to end in CR LF, not a bare LF.
        EXPECT_TRUE(l.endsWith('\r'));
        l.chop(1);
    }
    return lines;
}

} // namespace

// Without attachments the mail has no MIME headers: the address and subject headers, a blank line,
// the opening sentence, the text, CR LF, and the end-of-data dot line.
TEST(MimeComposer, MailWithoutAttachmentsIsHeadersSentenceTextAndEnd)
{
    EXPECT_EQ(compose(fields()),
              "From: ann@example.org\r\nTo: bob@example.net\r\nSubject: Webcam\r\n\r\n" + kOpening
                  + "Hello\r\n.\r\n");
}

// Each case compares only what follows the opening sentence. The last case shows the text is sent
// as Windows-1252: é becomes byte E9 and € becomes byte 80.
TEST(MimeComposer, MessageTextLinesAreSentAsTyped)
{
    struct Case {
        const char* what;
        QString text;
        QByteArray sent;   // what follows the opening sentence
    };
    const Case cases[] = {
        {"bare line feeds become CR LF", QStringLiteral("a\nb\n\nc"), "a\r\nb\r\n\r\nc\r\n.\r\n"},
        {"CR LF stays", QStringLiteral("a\r\nb"), "a\r\nb\r\n.\r\n"},
        {"a lone CR is a line break", QStringLiteral("a\rb"), "a\r\nb\r\n.\r\n"},
        {"leading dots are doubled", QStringLiteral(".\n..x\n.end\nmid.dot"), "..\r\n...x\r\n..end\r\nmid.dot\r\n.\r\n"},
        {"a text ending with a line break gets no second one", QStringLiteral("a\n"), "a\r\n.\r\n"},
        {"a text that is only a dot", QStringLiteral("."), "..\r\n.\r\n"},
        {"an empty text", QString(), ".\r\n"},
        {"Windows-1252 text", QStringLiteral("caf\u00e9 \u20ac"), "caf\xe9 \x80\r\n.\r\n"},
    };
    for (const Case& c : cases) {
        const QByteArray mail = compose(fields(c.text));
        EXPECT_EQ(mail.mid(mail.indexOf(kOpening) + kOpening.size()), c.sent) << c.what;
    }
}

// Each CR and each LF becomes one space, so "hi\r\nBcc" turns into "hi  Bcc" with two spaces. The
// sender name is cleaned the same way inside the opening sentence.
TEST(MimeComposer, HeaderFieldsCannotCarryLineBreaks)
{
    MailFields f = fields();
    f.subject = QStringLiteral("hi\r\nBcc: eve@example.com");
    f.senderName = QStringLiteral("Ann\nX");
    const QByteArray mail = compose(f);
    EXPECT_TRUE(mail.contains("Subject: hi  Bcc: eve@example.com\r\n"));
    EXPECT_FALSE(mail.contains("\r\nBcc:"));
    EXPECT_TRUE(mail.contains("by \"Ann X\" with"));
}

// The text part carries no part headers of its own. The three bytes "abc" form exactly one base64
// group, "YWJj". The closing boundary is followed by the end-of-data line.
TEST(MimeComposer, MultipartHeaderAndPartHeaders)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/tiny.bin");
    ASSERT_TRUE(write_file(path, "abc"));
    MailFields f = fields();
    f.attachments = {path};
    f.hasAttachments = true;
    EXPECT_EQ(compose(f),
              "From: ann@example.org\r\nTo: bob@example.net\r\nSubject: Webcam\r\n"
              "Mime-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"NextMimePart\"\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "This is a multi-part message in MIME format.\r\n"
              "--NextMimePart\r\n"
              "\r\n"
                  + kOpening
                  + "Hello"
                    "\r\n--NextMimePart\r\n"
                    "Content-Type: application/octet-stream; name=\"tiny.bin\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n"
                    "Content-Disposition: attachment; filename=\"tiny.bin\"\r\n"
                    "\r\n"
                    "YWJj\r\n"
                    "\r\n--NextMimePart--\r\n"
                    "\r\n.\r\n");
}

// A full line holds 68 characters, which is 17 groups or 51 bytes. A remainder of 1 or 2 bytes
// goes onto the line before it, giving 72 characters, while 3 or more bytes start a new line. For
// example, 52 = 51 + 1 gives {72}, 54 = 51 + 3 gives {68, 4}, and 300 = 5 × 51 + 45 ends on a
// 60-character line.
TEST(MimeComposer, DataLineLayoutFollowsTheFileLength)
{
    struct Case {
        qsizetype size;
        QList<int> lineLengths;
    };
    const Case cases[] = {
        {0, {}},         {1, {4}},       {2, {4}},        {3, {4}},        {50, {68}},
        {51, {68}},      {52, {72}},     {53, {72}},      {54, {68, 4}},   {102, {68, 68}},
        {103, {68, 72}}, {105, {68, 68, 4}}, {300, {68, 68, 68, 68, 68, 60}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString path = dir.path() + QStringLiteral("/f%1").arg(c.size);
        const QByteArray bytes = pattern_bytes(c.size, quint32(c.size));
        ASSERT_TRUE(write_file(path, bytes));
        MailFields f = fields();
        f.attachments = {path};
        f.hasAttachments = true;
        const QList<QByteArray> lines = data_lines(compose(f));
        QList<int> lengths;
        for (const QByteArray& l : lines)
            lengths.append(int(l.size()));
        EXPECT_EQ(lengths, c.lineLengths) << "file of " << c.size << " bytes";
        EXPECT_EQ(QByteArray::fromBase64(lines.join()), bytes) << "file of " << c.size << " bytes";
        EXPECT_EQ(lines.isEmpty() ? 0 : lines.last().size(), base64_lines::last_line_chars(c.size));
    }
    // 52 bytes: the full line and the padded group go out together.
    const QString path52 = dir.path() + QStringLiteral("/f52");
    // Reuses the 52-byte file written in the loop. Its single line ends in "==" because the
    // one-byte padded group rides on the full line.
    MailFields f = fields();
    f.attachments = {path52};
    f.hasAttachments = true;
    EXPECT_TRUE(data_lines(compose(f)).value(0).endsWith("=="));
}

// 300 bytes make six data lines, so five callbacks arrive, one before each line after the first.
// The expected positions are one past the bytes already sent in full lines: 51 + 1 = 52 and 5 × 51
// + 1 = 256. The percentages are truncated: 5200 / 300 gives 17, and 25600 / 300 gives 85.
TEST(MimeComposer, ProgressIsUpdatedBeforeEveryFurtherLine)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/p.bin");
    ASSERT_TRUE(write_file(path, pattern_bytes(300)));
    MailFields f = fields();
    f.attachments = {path};
    f.hasAttachments = true;
    MimeComposer composer(f);
    QList<MimeComposer::Progress> seen;
    composer.setProgressCallback([&](const MimeComposer::Progress& p) { seen.append(p); });
    QByteArray out;
    // `out` keeps growing across calls, so the limit is set 100 above its current size each time.
    while (composer.produce(out, out.size() + 100) == MimeComposer::Status::More) {
    }
    ASSERT_EQ(seen.size(), 5);
    EXPECT_EQ(seen[0].position, 52);
    EXPECT_EQ(seen[0].wholePart, 300);
    EXPECT_EQ(seen[0].percent, 17);
    EXPECT_EQ(MimeComposer::progressStatus(seen[0]), QStringLiteral("Sending Attachment...52 Bytes from 300"));
    EXPECT_EQ(seen[4].position, 256);
    EXPECT_EQ(seen[4].percent, 85);
}

TEST(MimeComposer, PieceByPieceEqualsAllAtOnce)
{
    QTemporaryDir dir;
    // A 5000-character text plus attachments of several sizes, including an empty one and sizes
    // that are not multiples of 3. They are composed with budgets from 1 byte to 100000. The call
    // cap stops the loop if Done never arrives.
    MailFields f = fields(QString(5000, u'x'));
    for (qsizetype size : {qsizetype(0), qsizetype(7), qsizetype(200001), qsizetype(65535 * 3 + 2)}) {
        const QString path = dir.path() + QStringLiteral("/s%1").arg(size);
        ASSERT_TRUE(write_file(path, pattern_bytes(size, quint32(size + 3))));
        f.attachments.append(path);
    }
    f.hasAttachments = true;
    const QByteArray whole = compose(f);
    for (qsizetype budget : {1, 70, 4096, 100000}) {
        MimeComposer composer(f);
        QByteArray pieces;
        MimeComposer::Status status;
        int calls = 0;
        do {
            QByteArray piece;
            status = composer.produce(piece, budget);
            pieces += piece;
            ++calls;
        } while (status == MimeComposer::Status::More && calls < 1000000);
        EXPECT_EQ(status, MimeComposer::Status::Done);
        EXPECT_EQ(pieces, whole) << "budget " << budget;
    }
}

// A missing file yields ReadError and its path, and the output lacks the end-of-data line so a
// partial mail is never terminated.
TEST(MimeComposer, UnreadableAttachmentStopsTheMailBeforeItsEnd)
{
    QTemporaryDir dir;
    MailFields f = fields();
    f.attachments = {dir.path() + QStringLiteral("/missing.jpg")};
    f.hasAttachments = true;
    MimeComposer::Status status;
    QString failed;
    QByteArray out;
    status = MimeComposer::composeAll(f, out, &failed);
    EXPECT_EQ(status, MimeComposer::Status::ReadError);
    EXPECT_EQ(failed, f.attachments[0]);
    EXPECT_FALSE(out.endsWith("\r\n.\r\n"));
}

TEST(MimeComposer, FileShortenedWhileSendingIsAReadError)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/shrinks.bin");
    ASSERT_TRUE(write_file(path, pattern_bytes(500000)));
    MailFields f = fields();
    f.attachments = {path};
    f.hasAttachments = true;
    MimeComposer composer(f);
    QByteArray out;
    // The first piece is produced before the file shrinks to 1000 bytes, so the failure has to be
    // noticed partway through the data.
    ASSERT_EQ(composer.produce(out, 1000), MimeComposer::Status::More);
    QFile(path).resize(1000);
    MimeComposer::Status status;
    do {
        out.clear();
        status = composer.produce(out, 65536);
    } while (status == MimeComposer::Status::More);
    EXPECT_EQ(status, MimeComposer::Status::ReadError);
    EXPECT_EQ(composer.failedPath(), path);
}

// The header name drops the directory, escapes quote and backslash with a backslash, and turns a
// line break into a space. Tooltips show the size as bytes / 1024 with two decimals, for example
// 1536 gives 1.50 and 5 MiB gives 5120.00. A recipient without "@", or an empty one, is invalid.
TEST(MailFields, AttachmentNamesAndToolTips)
{
    EXPECT_EQ(attachment_header_name(QStringLiteral("/home/ann/photo.jpg")), "photo.jpg");
    EXPECT_EQ(attachment_header_name(QStringLiteral("plain.txt")), "plain.txt");
    EXPECT_EQ(attachment_header_name(QStringLiteral("/x/a\"b\\c\nd")), "a\\\"b\\\\c d");
    EXPECT_EQ(attachment_tooltip(QStringLiteral("/a/b"), 1536), QStringLiteral("/a/b (1.50 KB)"));
    EXPECT_EQ(attachment_tooltip(QStringLiteral("/a/b"), 0), QStringLiteral("/a/b (0.00 KB)"));
    // 1029 bytes are 1.00488 KB; 1034 bytes are 1.00977 KB, which goes up.
    EXPECT_EQ(attachment_tooltip(QStringLiteral("f"), 1029), QStringLiteral("f (1.00 KB)"));
    EXPECT_EQ(attachment_tooltip(QStringLiteral("f"), 1034), QStringLiteral("f (1.01 KB)"));
    EXPECT_EQ(attachment_tooltip(QStringLiteral("f"), 5 * 1024 * 1024), QStringLiteral("f (5120.00 KB)"));
    EXPECT_TRUE(recipient_is_valid(QStringLiteral("bob@example.net")));
    EXPECT_FALSE(recipient_is_valid(QStringLiteral("bob.example.net")));
    EXPECT_FALSE(recipient_is_valid(QString()));
}
