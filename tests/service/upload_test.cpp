// The upload script: what is stored, where, and what is refused.
#include "service_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

// Runs the upload script against a live service on both backends. An accepted picture is written
// under the data folder, served back and shown on the member page, and a newer upload replaces the
// former file. Each refused form answers with an "erreur:" text and writes nothing. Tests add the
// member with add_user before start(), then judge the outcome by the answer text, the files under
// s.data() and the webcam list.
class Uploads : public ServiceTest {};
SERVICE_BACKENDS(Uploads);

namespace {

const QByteArray kUpload = "/CDROM/webcams/upload_POST_simple.asp";
const QByteArray kFolder = "\\CDROM\\webcams\\webcams_upload\\";

// What the program checks: "fichier cree" in the first ":"-part, the second
// and third parts equal.
bool upload_accepted(const QByteArray& body)
{
    // The answer has the form text:count:count, and the second and third parts must match.
    const QList<QByteArray> parts = body.split(':');
    return parts.size() >= 3 && (parts[0] + " ").toLower().contains("fichier cree") && parts[1] == parts[2];
}

QStringList files_under(const QString& dir)
{
    QStringList out;
    // Hidden and system files count too, in every subfolder, so no file written anywhere under the
    // folder escapes the check.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    // Sorted relative paths make the result comparable with a literal list.
    out.sort();
    return out;
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file reads as empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST_P(Uploads, StoresThePictureAndShowsIt)
{
    add_user("cam", "cam@example.org", "pw");
    DirectoryProcess& s = start();
    const QByteArray picture = fake_jpeg(20000);
    const HttpReply r = s.post(kUpload, upload_body(picture, kFolder, "cam.jpg"));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(upload_accepted(r.body)) << r.body.constData();
    // Both numbers are the picture size in bytes.
    EXPECT_EQ(r.body, "fichier cree:20000:20000");
    // The backslash folder from the form is stored as ordinary subfolders of the data folder.
    EXPECT_EQ(read_file(s.data() + "/CDROM/webcams/webcams_upload/cam.jpg"), picture);

    const HttpReply back = s.get("/CDROM/webcams/webcams_upload/cam.jpg");
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(back.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(back.body, picture);

    const QByteArray page = s.get("/webcam/sites/cam.php3").body;
    // The member page refers to the picture by absolute address, with the service's own port.
    EXPECT_TRUE(page.contains("src=\"http://127.0.0.1:" + QByteArray::number(s.port())
                              + "/CDROM/webcams/webcams_upload/cam.jpg\"")) << page.constData();
    // An upload turns the webcam on.
    EXPECT_EQ(entries_of(answer_fields(s.get("/webcam/liste-sites.php3").body).value(3)), QStringList({"camqelta.php3"}));
    // The page for the webcam that is on carries the redirect.
    EXPECT_TRUE(s.get("/webcam/etat/camqelta.php3").body.contains("location.href=\""));
}

TEST_P(Uploads, NewerPictureReplacesTheFormerOne)
{
    add_user("cam", "cam@example.org", "pw");
    DirectoryProcess& s = start();
    ASSERT_TRUE(upload_accepted(s.post(kUpload, upload_body(fake_jpeg(100), kFolder, "cam.jpg")).body));
    const QByteArray second = fake_jpeg(200);
    ASSERT_TRUE(upload_accepted(s.post(kUpload, upload_body(second, kFolder, "cam.jpg")).body));
    // The second, larger picture overwrote the first at the same place.
    EXPECT_EQ(read_file(s.data() + "/CDROM/webcams/webcams_upload/cam.jpg"), second);
    // Under another folder and name: the former file goes, one file a member.
    ASSERT_TRUE(upload_accepted(s.post(kUpload, upload_body(second, "/other/", "CAM.jpeg")).body));
    // Only the new file remains anywhere under the data folder, and the name CAM.jpeg is still
    // accepted for the member cam.
    EXPECT_EQ(files_under(s.data()), QStringList({"other/CAM.jpeg"}));
    EXPECT_TRUE(s.get("/webcam/sites/cam.php3").body.contains("/other/CAM.jpeg\""));
}

TEST_P(Uploads, MemberPageBeforeAnyUpload)
{
    add_user("cam", "cam@example.org", "pw");
    DirectoryProcess& s = start();
    const HttpReply r = s.get("/webcam/sites/cam.php3");
    EXPECT_EQ(r.status, 200);
    // Before any upload the member page exists and says there is no picture.
    EXPECT_TRUE(r.body.contains("No picture yet")) << r.body.constData();
    EXPECT_EQ(s.get("/webcam/sites/nobody.php3").status, 404);
    // An escaped path in the member name finds no member.
    EXPECT_EQ(s.get("/webcam/sites/..%2F..%2Fetc%2Fpasswd.php3").status, 404);
}

TEST_P(Uploads, RefusedUploadsWriteNothing)
{
    add_user("cam", "cam@example.org", "pw");
    DirectoryProcess& s = start();
    const QByteArray jpg = fake_jpeg(100);
    struct Row {
        const char* what;
        QByteArray body;
        const char* reason;
    };
    const Row rows[] = {
        {"parent folders in the path", upload_body(jpg, "\\CDROM\\..\\..\\..\\tmp\\", "cam.jpg"), "bad remote path"},
        {"absolute path up", upload_body(jpg, "/../../etc/", "cam.jpg"), "bad remote path"},
        {"parent folder as name", upload_body(jpg, kFolder, ".."), "bad file name"},
        {"path in the name", upload_body(jpg, kFolder, "..\\..\\cam.jpg"), "bad file name"},
        {"slash path in the name", upload_body(jpg, kFolder, "../../cam.jpg"), "bad file name"},
        {"NUL in the name", upload_body(jpg, kFolder, QByteArray("cam.jpg\0.php", 12)), "bad file name"},
        {"a page, not a picture name", upload_body(jpg, kFolder, "cam.html"), "bad file name"},
        {"someone else's name", upload_body(jpg, kFolder, "nobody.jpg"), "unknown login"},
        {"not a JPEG", upload_body("<html><script>", kFolder, "cam.jpg"), "not a JPEG picture"},
        {"plain text values", "contenu=FFD8FFE0&remotepath=\\CDROM\\&remotefilename=cam.jpg", "bad form"},
        {"missing field", "contenu=FFD8FFE0&remotefilename=" + QByteArray("cam.jpg").toHex(), "bad form"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const HttpReply r = s.post(kUpload, row.body);
        // Refusals still answer 200; only the body tells them apart.
        EXPECT_EQ(r.status, 200);
        EXPECT_FALSE(upload_accepted(r.body)) << r.body.constData();
        // Each reason sits between "erreur:" and a final ':'.
        EXPECT_EQ(r.body, QByteArray("erreur:") + row.reason + ":");
    }
    // No refused row left a file anywhere under the data folder.
    EXPECT_TRUE(files_under(s.data()).isEmpty()) << files_under(s.data()).join(' ').toStdString();
    // Nothing beside the data folder either (the test folder holds only it,
    // the database and its own files).
    EXPECT_FALSE(QFile::exists(s.base() + "/cam.jpg"));
    EXPECT_FALSE(QFile::exists(s.base() + "/tmp/cam.jpg"));
    // Refused uploads leave the webcam off, so its entry has no "qelta".
    EXPECT_EQ(entries_of(answer_fields(s.get("/webcam/liste-sites.php3").body).value(3)), QStringList({"cam.php3"}));
}

TEST_P(Uploads, SymbolicLinkOutOfTheDataFolderIsNotFollowed)
{
    add_user("cam", "cam@example.org", "pw");
    DirectoryProcess& s = start();
    QTemporaryDir outside;
    // A link inside the data folder points to a folder outside it.
    ASSERT_TRUE(QFile::link(outside.path(), s.data() + "/escape"));
    const HttpReply r = s.post(kUpload, upload_body(fake_jpeg(100), "\\escape\\", "cam.jpg"));
    // The write is refused rather than followed through the link.
    EXPECT_EQ(r.body, "erreur:not written:");
    EXPECT_TRUE(files_under(outside.path()).isEmpty());
    // Serving does not follow the link either.
    EXPECT_EQ(s.get("/escape/cam.jpg").status, 404);
}

TEST_P(Uploads, OneMebibyteLimit)
{
    add_user("cam", "cam@example.org", "pw");
    DirectoryProcess& s = start();
    const QByteArray largest = fake_jpeg(1024 * 1024);
    const HttpReply ok = s.post(kUpload, upload_body(largest, kFolder, "cam.jpg"));
    // Exactly 1048576 bytes is the largest picture accepted.
    EXPECT_EQ(ok.body, "fichier cree:1048576:1048576");

    const HttpReply over = s.post(kUpload, upload_body(fake_jpeg(1024 * 1024 + 1), kFolder, "cam.jpg"));
    // One byte more still reaches the form check, which refuses it as too large.
    EXPECT_EQ(over.body, "erreur:file too large:");
    // The refused upload leaves the earlier file at its full size.
    EXPECT_EQ(QFile(s.data() + "/CDROM/webcams/webcams_upload/cam.jpg").size(), 1024 * 1024);

    // A body announced far over the limit is refused before it is read, and
    // the answer still arrives while the caller keeps sending.
    const HttpReply huge = s.post(kUpload, upload_body(fake_jpeg(3 * 1024 * 1024), kFolder, "cam.jpg"));
    // The announced body is over the limit, so the head alone draws a 413 while the client is
    // still sending.
    EXPECT_EQ(huge.status, 413);
    EXPECT_EQ(huge.body, "erreur:file too large:");
    // The service closes the connection after this refusal.
    EXPECT_TRUE(huge.closed);
}

TEST_P(Uploads, PictureServingStaysInsideTheDataFolder)
{
    DirectoryProcess& s = start();
    QFile secret(s.base() + "/secret.jpg");
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("\xFF\xD8\xFF secret");
    secret.close();
    // Plain and percent-escaped parent references, and a file that exists only beside the data
    // folder, must all give 404 and never the file's bytes.
    for (const char* target : {"/../secret.jpg", "/%2e%2e/secret.jpg", "/a/..%2F..%2Fsecret.jpg", "/secret.jpg"}) {
        const HttpReply r = s.get(target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_FALSE(r.body.contains("secret")) << target;
    }
}
