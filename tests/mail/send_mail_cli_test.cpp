/*
 * Tests the command-line mail sender end to end. Each case calls run_send_mail_cli in this
 * process, and run_cli swaps standard input, output and error for temporary files. The target is a
 * local SMTP test server or a closed port, and the checks cover the exit code, the printed text
 * and the mail the server received. In these cases code 0 means sent, 1 a failure while running
 * and 2 a command line refused before anything runs. The photo comes from a SnapshotHook, and
 * writing_hook supplies known bytes as the photo so the received attachment can be compared byte
 * for byte.
 */
#include "mail/send_mail_cli.h"

#include "mail_test_support.h"

#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace korvane::mail;
using namespace korvane::mail::test;

namespace {

// Runs the command in this process with its standard output and error sent
// to files, so that what a script would see can be checked.
struct CliRun {
    // Exit status returned by run_send_mail_cli; it stays -1 only until the call returns.
    int code = -1;
    // Everything written to standard output during the call, decoded with the local 8-bit codec.
    QString out;
    QString err;
};

// The input is always written to a file and put on standard input, so a run given no input reads
// end of file at once instead of waiting on the terminal. The program name is prepended because
// the command takes the first argument as the program name, as the cases of is_send_mail_command
// show.
CliRun run_cli(QStringList args, const QString& home, const SnapshotHook& hook, const QByteArray& input = {})
{
    // The directory and the three files in it are removed when it goes out of scope, which is why
    // both outputs are read back before returning.
    QTemporaryDir dir;
    const QString outPath = dir.path() + QStringLiteral("/out");
    const QString errPath = dir.path() + QStringLiteral("/err");
    const QString inPath = dir.path() + QStringLiteral("/in");
    write_file(inPath, input);
    // Output still buffered from before is flushed first, so it reaches the real terminal and not
    // the captured files.
    std::fflush(stdout);
    std::fflush(stderr);
    // The original descriptors are duplicated so they can be put back after the call; without this
    // the process would keep writing into files that are about to be deleted.
    const int savedIn = dup(0);
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    FILE* in = std::fopen(inPath.toLocal8Bit().constData(), "r");
    // Descriptor 0 now reads the input file; clearerr drops an end-of-file mark left on stdin by
    // an earlier run, which would otherwise make the next read fail at once.
    dup2(fileno(in), 0);
    std::clearerr(stdin);
    FILE* out = std::fopen(outPath.toLocal8Bit().constData(), "w");
    FILE* err = std::fopen(errPath.toLocal8Bit().constData(), "w");
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    args.prepend(QStringLiteral("korvane"));
    CliRun run;
    // The call runs synchronously in this process, so all of its output has been written once it
    // returns.
    run.code = run_send_mail_cli(args, home, hook);
    // Flushed before restoring, otherwise buffered output would go to the terminal after dup2
    // swaps the descriptors back.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    // The saved duplicates are closed after restoring so repeated runs leak no descriptors.
    close(savedIn);
    close(savedOut);
    close(savedErr);
    // Cleared again so a later reader of the real standard input does not inherit the end-of-file
    // state reached on the input file.
    std::clearerr(stdin);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    // Read only after the descriptors are restored and the files closed, so everything written is
    // on disk.
    run.out = QString::fromLocal8Bit(read_file(outPath));
    run.err = QString::fromLocal8Bit(read_file(errPath));
    return run;
}

// The bytes are captured by value, so the hook stays usable after the caller's array is gone; each
// call writes the same bytes to whatever path the command asks for and returns whether writing
// succeeded.
SnapshotHook writing_hook(QByteArray bytes)
{
    return [bytes](const QString& path) { return write_file(path, bytes); };
}

} // namespace

// One full run: a photo and a text file are attached, --subject is given in the name=value form
// and every other option with its value as a separate argument.
TEST(SendMailCli, SendsOneMailAndSaysSo)
{
    SmtpServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    QTemporaryDir home;
    const QString file = home.path() + QStringLiteral("/notes.txt");
    ASSERT_TRUE(write_file(file, "some notes\n"));
    const QByteArray photo = pattern_bytes(4000, 7);
    const QString serverText = QStringLiteral("127.0.0.1:%1").arg(server.port());
    const CliRun run = run_cli({QStringLiteral("--send-mail"), QStringLiteral("bob@example.net"), QStringLiteral("--from"),
                                QStringLiteral("ann@example.org"), QStringLiteral("--server"), serverText,
                                QStringLiteral("--name"), QStringLiteral("Ann"), QStringLiteral("--subject=Cron"),
                                QStringLiteral("--text"), QStringLiteral("Morning picture"), QStringLiteral("--photo"),
                                QStringLiteral("--attach"), file, QStringLiteral("--home"), home.path(),
                                QStringLiteral("--no-gui")},
                               home.path(), writing_hook(photo));
    EXPECT_EQ(run.code, 0) << run.out.toStdString() << run.err.toStdString();
    // Standard output must open with the Connected line for exactly the host:port text given and
    // end with the success line.
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("Connected to ") + serverText + u'\n')) << run.out.toStdString();
    EXPECT_TRUE(run.out.endsWith(QStringLiteral("E-Mail was sent!\n"))) << run.out.toStdString();

    const QStringList mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    const ParsedMail mail = parse_mail(mails[0]);
    ASSERT_TRUE(mail.ok) << mail.error.toStdString();
    EXPECT_EQ(mail.headers.at(QStringLiteral("Subject")), QStringLiteral("Cron"));
    // Three parts: the message text first, then the photo, then the file, in the same order as the
    // attachment names.
    ASSERT_EQ(mail.parts.size(), 3);
    EXPECT_EQ(mail.names, (QStringList{QStringLiteral("photo-mail.jpg"), QStringLiteral("notes.txt")}));
    // The photo must arrive byte for byte as the hook wrote it.
    EXPECT_TRUE(mail.parts[1] == photo);
    EXPECT_EQ(mail.parts[2], "some notes\n");
}

// Each case expects standard output exactly but only the start of standard error, so error
// messages may go on past the checked prefix.
TEST(SendMailCli, FailuresGiveTheirTextAndANonZeroCode)
{
    QTemporaryDir home;
    // A server is opened on a free port and closed at the end of the block, leaving a port on
    // which connections are refused.
    quint16 closedPort;
    {
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost, 0));
        closedPort = s.serverPort();
    }
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(closedPort);
    const QStringList base{QStringLiteral("--send-mail"), QStringLiteral("bob@example.net"), QStringLiteral("--from"),
                           QStringLiteral("ann@example.org")};
    struct Case {
        const char* what;
        QStringList args;
        SnapshotHook hook;
        int code;
        QString out;
        QString err;   // the start of standard error
    };
    // Code 1 marks failures found while running, code 2 a command line refused before anything
    // runs. In the webcam and attachment cases standard output holds no Connected or Cannot
    // Connect line, so those checks happen before any connection is tried. An empty hook and a
    // hook that returns false give the same webcam message.
    const Case cases[] = {
        {"refused connection", base + QStringList{QStringLiteral("--server"), closed}, {}, 1,
         QStringLiteral("Cannot Connect to %1\nConnection refused.\n").arg(closed), {}},
        {"no webcam (the camera option is the program's)",
         base + QStringList{QStringLiteral("--server"), closed, QStringLiteral("--photo"), QStringLiteral("--camera"), QStringLiteral("none")},
         [](const QString&) { return false; }, 1, {},
         QStringLiteral("Sorry, image JPEG not loaded. Please launch your webcam.\n")},
        {"no camera at all", base + QStringList{QStringLiteral("--server"), closed, QStringLiteral("--photo")}, {}, 1, {},
         QStringLiteral("Sorry, image JPEG not loaded. Please launch your webcam.\n")},
        {"missing attachment",
         base + QStringList{QStringLiteral("--server"), closed, QStringLiteral("--attach"), QStringLiteral("/no/such/file")},
         {}, 1, QStringLiteral("Cannot read attachment: /no/such/file\n"), {}},
        {"recipient without @",
         {QStringLiteral("--send-mail"), QStringLiteral("bob"), QStringLiteral("--from"), QStringLiteral("a@b.c"),
          QStringLiteral("--server"), closed},
         {}, 2, {}, QStringLiteral("To: Is not correct!\n")},
        {"no server", base, {}, 2, {}, QStringLiteral("korvane: --server")},
        {"unknown option", base + QStringList{QStringLiteral("--server"), closed, QStringLiteral("--atach"), QStringLiteral("x")},
         {}, 2, {}, QStringLiteral("korvane: unknown argument: --atach")},
        {"value missing", base + QStringList{QStringLiteral("--server")}, {}, 2, {}, QStringLiteral("korvane: --server needs a value")},
    };
    // The same home directory is used for every case, and each run gets an empty standard input.
    for (const Case& c : cases) {
        const CliRun run = run_cli(c.args, home.path(), c.hook);
        EXPECT_EQ(run.code, c.code) << c.what;
        EXPECT_EQ(run.out, c.out) << c.what;
        EXPECT_TRUE(run.err.startsWith(c.err)) << c.what << ": " << run.err.toStdString();
    }
}

// The first argument is taken as the program name: a list made of --send-mail alone is not the
// command, while the option is still found after other options and in the --send-mail=address
// form.
TEST(SendMailCli, RecognisesItsCommand)
{
    EXPECT_TRUE(is_send_mail_command({QStringLiteral("korvane"), QStringLiteral("--send-mail"), QStringLiteral("a@b")}));
    EXPECT_TRUE(is_send_mail_command({QStringLiteral("korvane"), QStringLiteral("--home"), QStringLiteral("/h"),
                                      QStringLiteral("--send-mail=a@b")}));
    EXPECT_FALSE(is_send_mail_command({QStringLiteral("korvane"), QStringLiteral("--no-gui")}));
    EXPECT_FALSE(is_send_mail_command({QStringLiteral("--send-mail")}));
}

// Runs three logins against servers started for STARTTLS or TLS, with the password read from a
// file or from standard input and a 100000-byte attachment.
TEST(SendMailCli, SubmitsWithALoginOverStartTlsAndTls)
{
    ASSERT_TRUE(test_ca().error.isEmpty()) << test_ca().error.toStdString();
    QTemporaryDir home;
    const QString passwordFile = home.path() + QStringLiteral("/password");
    // The file's line end is not part of the password; its spaces are.
    ASSERT_TRUE(write_file(passwordFile, " s3cret pass\r\nsecond line\n"));
    const QString file = home.path() + QStringLiteral("/notes.bin");
    const QByteArray notes = pattern_bytes(100000, 3);
    ASSERT_TRUE(write_file(file, notes));
    struct Case {
        const char* what;
        const char* security;
        const char* tls;
        QStringList passwordArgs;
        QByteArray input;
    };
    // The --security value is accepted in upper or lower case, and a password on standard input
    // may end with or without a line end; in every case the server must log exactly one successful
    // PLAIN login for ann.
    const Case cases[] = {
        {"STARTTLS, password file", "starttls", "starttls", {QStringLiteral("--password-file"), passwordFile}, {}},
        {"TLS, password on standard input", "TLS", "tls", {QStringLiteral("--password-file=-")}, " s3cret pass\n"},
        {"TLS, standard input without a line end", "tls", "tls", {QStringLiteral("--password-file"), QStringLiteral("-")},
         " s3cret pass"},
    };
    for (const Case& c : cases) {
        // A new server for each case, set to the case's TLS mode, using certificates from test_ca
        // and accepting the single login given after --login.
        SmtpServer server({QStringLiteral("--tls"), QLatin1String(c.tls), QStringLiteral("--cert"), test_ca().cert("server"),
                           QStringLiteral("--key"), test_ca().key("server"), QStringLiteral("--login"),
                           QStringLiteral("ann: s3cret pass")});
        ASSERT_TRUE(server.started()) << server.error().toStdString();
        const QString serverText = QStringLiteral("localhost:%1").arg(server.port());
        const CliRun run = run_cli(QStringList{QStringLiteral("--send-mail"), QStringLiteral("bob@example.net"),
                                               QStringLiteral("--from"), QStringLiteral("ann@example.org"),
                                               QStringLiteral("--server"), serverText, QStringLiteral("--name"),
                                               QStringLiteral("Ann"), QStringLiteral("--attach"), file,
                                               QStringLiteral("--security"), QLatin1String(c.security),
                                               QStringLiteral("--user"), QStringLiteral("ann"),
                                               QStringLiteral("--ca-file"), test_ca().ca()}
                                       + c.passwordArgs,
                                   home.path(), {}, c.input);
        EXPECT_EQ(run.code, 0) << c.what << ": " << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.endsWith(QStringLiteral("E-Mail was sent!\n"))) << c.what << ": " << run.out.toStdString();
        // One successful PLAIN login, so the password reached the server with its leading space
        // and without the file's line end.
        EXPECT_EQ(server.authLog(), "PLAIN ann ok\n") << c.what;
        const QStringList mails = server.waitForMails(1);
        ASSERT_EQ(mails.size(), 1) << c.what;
        const ParsedMail mail = parse_mail(mails[0]);
        ASSERT_TRUE(mail.ok) << mail.error.toStdString();
        // The sent mail carries a Date header and exactly one Message-ID.
        EXPECT_FALSE(mail.date.isEmpty()) << c.what;
        EXPECT_EQ(mail.headers.count(QStringLiteral("Message-ID")), 1u) << c.what;
        // Two parts: the message text and the single attachment.
        ASSERT_EQ(mail.parts.size(), 2) << c.what;
        EXPECT_TRUE(mail.parts[1] == notes) << c.what;
    }
}

// Every case must fail before a login succeeds or a mail is sent. The checks after the loop
// confirm this on the one shared server.
TEST(SendMailCli, LoginFailuresAndBadLoginOptions)
{
    ASSERT_TRUE(test_ca().error.isEmpty()) << test_ca().error.toStdString();
    QTemporaryDir home;
    const QString wrong = home.path() + QStringLiteral("/wrong");
    ASSERT_TRUE(write_file(wrong, "not it\n"));
    const QString empty = home.path() + QStringLiteral("/empty");
    ASSERT_TRUE(write_file(empty, "\n"));
    // The server presents the certificate made for other, which the first case expects the client
    // to refuse.
    SmtpServer server({QStringLiteral("--tls"), QStringLiteral("starttls"), QStringLiteral("--cert"), test_ca().cert("other"),
                       QStringLiteral("--key"), test_ca().key("other"), QStringLiteral("--login"), QStringLiteral("ann:pw")});
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    const QString serverText = QStringLiteral("127.0.0.1:%1").arg(server.port());
    const QStringList base{QStringLiteral("--send-mail"), QStringLiteral("bob@example.net"), QStringLiteral("--from"),
                           QStringLiteral("ann@example.org"), QStringLiteral("--server"), serverText};
    const QStringList secure{QStringLiteral("--security"), QStringLiteral("starttls"), QStringLiteral("--ca-file"),
                             test_ca().ca(), QStringLiteral("--user"), QStringLiteral("ann")};
    struct Case {
        const char* what;
        QStringList args;
        QByteArray input;
        int code;
        QString out;   // the last line of standard output, when any
        QString err;   // the start of standard error
    };
    // Only the certificate case and the authority file with no certificate get as far as running,
    // and they end with code 1. All the others are refused while reading options, with code 2.
    // Several cases name the wrong password file, but none gets far enough to use it.
    const Case cases[] = {
        {"certificate for another host", base + secure + QStringList{QStringLiteral("--password-file"), wrong}, {}, 1,
         QStringLiteral("The server's certificate was refused (nothing was sent): "), {}},
        {"password on the command line", base + secure + QStringList{QStringLiteral("--password"), QStringLiteral("pw")},
         {}, 2, {}, QStringLiteral("korvane: --password is not taken")},
        {"login without protection",
         base + QStringList{QStringLiteral("--user"), QStringLiteral("ann"), QStringLiteral("--password-file"), wrong}, {},
         2, {}, QStringLiteral("korvane: --user needs --security starttls or tls")},
        {"user without a password", base + secure, {}, 2, {}, QStringLiteral("korvane: --user needs --password-file")},
        {"password without a user",
         base + QStringList{QStringLiteral("--security"), QStringLiteral("tls"), QStringLiteral("--password-file"), wrong},
         {}, 2, {}, QStringLiteral("korvane: --password-file needs --user")},
        {"text and password both from standard input",
         base + secure + QStringList{QStringLiteral("--text"), QStringLiteral("-"), QStringLiteral("--password-file"), QStringLiteral("-")},
         "x\n", 2, {}, QStringLiteral("korvane: standard input gives either")},
        {"empty password file", base + secure + QStringList{QStringLiteral("--password-file"), empty}, {}, 2, {},
         QStringLiteral("korvane: no password in ")},
        {"missing password file",
         base + secure + QStringList{QStringLiteral("--password-file"), home.path() + QStringLiteral("/none")}, {}, 2, {},
         QStringLiteral("korvane: cannot read the password from ")},
        {"unknown security", base + QStringList{QStringLiteral("--security"), QStringLiteral("ssl")}, {}, 2, {},
         QStringLiteral("korvane: --security takes none, starttls or tls")},
        {"authority file without protection", base + QStringList{QStringLiteral("--ca-file"), wrong}, {}, 2, {},
         QStringLiteral("korvane: --ca-file needs --security")},
        {"authority file that holds none", base + secure + QStringList{QStringLiteral("--password-file"), wrong,
                                                                        QStringLiteral("--ca-file"), wrong},
         {}, 1, QStringLiteral("No PEM certificate in the certificate authority file: ") + wrong, {}},
    };
    for (const Case& c : cases) {
        const CliRun run = run_cli(c.args, home.path(), {}, c.input);
        EXPECT_EQ(run.code, c.code) << c.what << ": " << run.out.toStdString() << run.err.toStdString();
        // Empty lines are skipped, so lines.value at the last index gives the final non-empty
        // line, or an empty string when there is none.
        QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
        if (c.out.isEmpty())
            EXPECT_TRUE(run.out.isEmpty()) << c.what << ": " << run.out.toStdString();
        else
            EXPECT_TRUE(lines.value(lines.size() - 1).startsWith(c.out)) << c.what << ": " << run.out.toStdString();
        EXPECT_TRUE(run.err.startsWith(c.err)) << c.what << ": " << run.err.toStdString();
    }
    // Since every case stopped before logging in, the server must have logged no login and
    // received no mail within the short wait.
    EXPECT_TRUE(server.authLog().isEmpty());
    EXPECT_TRUE(server.waitForMails(1, 300).isEmpty());
}
