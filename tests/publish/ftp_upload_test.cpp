// The FTP upload against a real FTP server (pyftpdlib) on 127.0.0.1.
#include "scripted_http.h"

#include "publish/ftp_upload.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane::publish;

namespace {

// Starts a throwaway FTP server as a Python child process that serves two folders of a temporary
// directory, one for the login and one for anonymous users. The port stays 0 when the server never
// starts, and the test turns that into a failed assertion.
struct FtpServer {
    FtpServer()
    {
        // Both roots get a pics folder so the login and the anonymous fallback each have somewhere
        // to land, while "nowhere" exists in neither.
        QDir().mkpath(dir.path() + "/bob/pics");
        QDir().mkpath(dir.path() + "/anon/pics");
        process.start(QStringLiteral(KORVANE_SYSTEM_PYTHON), {QStringLiteral(KORVANE_TEST_DATA "/ftp_server.py"), dir.path() + "/bob",
                                  dir.path() + "/anon"});
        // The script writes its listening port as its first line of output; the constructor blocks
        // up to 10 s for it.
        if (process.waitForReadyRead(10000))
            port = process.readLine().trimmed().toInt();
    }
    ~FtpServer()
    {
        // The wait, capped at 3 s, keeps the child from outliving the fixture's temporary
        // directory.
        process.kill();
        process.waitForFinished(3000);
    }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    QByteArray read(const QString& rel) const
    {
        QFile f(dir.path() + "/" + rel);
        // A sentinel instead of an empty array, so a missing file never compares equal to the
        // expected content.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    QProcess process;
    int port = 0;
};

// Runs one asynchronous transfer to completion; a transfer that never reports within 30 s fails
// the test and counts as false.
bool put(FtpUploader& ftp, const QString& name, const QString& file, const QString& folder)
{
    std::optional<bool> outcome;
    ftp.transfertFTP(name, file, folder, [&](bool ok) { outcome = ok; });
    EXPECT_TRUE(wait_until([&] { return outcome.has_value(); }, 30000));
    return outcome.value_or(false);
}

} // namespace

TEST(FtpUpload, UrlsOfFoldersAndNames)
{
    // Examples: an empty folder adds no segment and blanks become %20. Backslashes turn into
    // slashes and a leading one into %2F, so "\CDROM\webcams\" yields "%2FCDROM/webcams", and "/"
    // alone with "x" yields "%2Fx".
    EXPECT_EQ(ftp_url("h:21", "", "a.jpg"), "ftp://h:21/a.jpg");
    EXPECT_EQ(ftp_url("h", "pics", "a b.jpg"), "ftp://h/pics/a%20b.jpg");
    EXPECT_EQ(ftp_url("h", "\\CDROM\\webcams\\", "cam.jpg"), "ftp://h/%2FCDROM/webcams/cam.jpg");
    EXPECT_EQ(ftp_url("h", "/", "x"), "ftp://h/%2Fx");
}

TEST(FtpUpload, PutsWithTheLoginAndFallsBackToAnonymous)
{
    FtpServer server;
    ASSERT_GT(server.port, 0) << "python3-pyftpdlib is needed";
    QTemporaryDir local;
    const QString file = local.path() + "/qeltaHTTP.jpg";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray bytes = QByteArray("\xFF\xD8picture\x00\x01", 11).repeated(500);
    f.write(bytes);
    f.close();

    FtpUploader ftp(server.host());
    // Short limits bound how long a failing row can take.
    ftp.connectTimeoutS = 5;
    ftp.stallTimeoutS = 10;

    struct Row {
        const char* what;
        const char* user;
        const char* password;
        const char* folder;
        const char* lands; // where the file is expected, relative to the server's folder
    } rows[] = {
        {"the login's folder", "bob", "secret", "pics", "bob/pics/cam.jpg"},
        {"a wrong password goes anonymous", "bob", "wrong", "pics", "anon/pics/cam.jpg"},
        {"a folder the login lacks goes anonymous", "bob", "secret", "nowhere", "<none>"},
    };
    for (const Row& r : rows) {
        // Removing both targets before each row stops a file left by an earlier row from passing
        // the check.
        QFile::remove(server.dir.path() + "/bob/pics/cam.jpg");
        QFile::remove(server.dir.path() + "/anon/pics/cam.jpg");
        // Each row opens a fresh session with its own credentials before the upload.
        ASSERT_TRUE(ftp.FTP_Create_Hopen(server.host(), r.user, r.password)) << r.what;
        const bool ok = put(ftp, "cam.jpg", file, r.folder);
        if (QByteArray(r.lands) == "<none>") {
            EXPECT_FALSE(ok) << r.what;
            EXPECT_FALSE(ftp.lastError().isEmpty()) << r.what;
        } else {
            EXPECT_TRUE(ok) << r.what << ": " << ftp.lastError().toStdString();
            EXPECT_EQ(server.read(r.lands), bytes) << r.what;
        }
    }
    // After the fallback the anonymous connection is the one kept.
    ASSERT_TRUE(ftp.FtpConnection());
    EXPECT_TRUE(put(ftp, "again.jpg", file, "pics"));
    EXPECT_EQ(server.read("anon/pics/again.jpg"), bytes);
}

TEST(FtpUpload, NoServerIsAFailureNotAHang)
{
    // A temporary server is created and destroyed at once, leaving a port with no listener, so
    // connecting is refused.
    const int closed = ScriptedHttp().port();
    FtpUploader ftp(QStringLiteral("127.0.0.1:%1").arg(closed));
    ftp.connectTimeoutS = 3;
    QTemporaryDir local;
    QFile f(local.path() + "/x");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    // The open's result is ignored; the failure is expected from the transfer itself.
    ftp.FTP_Create_Hopen(QStringLiteral("127.0.0.1:%1").arg(closed), "bob", "secret");
    EXPECT_FALSE(put(ftp, "x", local.path() + "/x", ""));
    // A second transfer while one runs is refused at once.
    std::optional<bool> first, second;
    ftp.transfertFTP("x", local.path() + "/x", "", [&](bool ok) { first = ok; });
    // The refusal comes back synchronously, so `second` is already set on the next line.
    ftp.transfertFTP("x", local.path() + "/x", "", [&](bool ok) { second = ok; });
    EXPECT_EQ(second, false);
    // Waiting for the first transfer keeps its callback from firing after the locals it writes to
    // are gone.
    EXPECT_TRUE(wait_until([&] { return first.has_value(); }, 20000));
}
