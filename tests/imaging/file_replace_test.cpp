/*
 * Tests replace_file, which puts new content at a path and reports failure with a message, in both
 * Replace modes. On a full tmpfs from SmallDisk, a rewrite must fail, keep the old bytes, leave no
 * temporary and create no file that did not exist. The same call must succeed once the space is
 * given back. In an ordinary temporary folder, a rewrite must keep the mode bits (and the owner
 * when run as root) while the modification time moves forward, and a folder at the target path
 * must count as a failure with no temporary left behind.
 */
#include "imaging/file_replace.h"

#include "small_disk.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvane::imaging;
using korvane::test::SmallDisk;

namespace {

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_plain(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

QStringList files_in(const QString& folder)
{
    // QDir::Hidden is included so that a dot-named temporary beside the target would show up in
    // the listings the tests compare.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

class FullDisk : public ::testing::TestWithParam<Replace> {};
INSTANTIATE_TEST_SUITE_P(BothWays, FullDisk, ::testing::Values(Replace::Safe, Replace::Quick));

TEST_P(FullDisk, KeepsTheOldFileAndLeavesNoTemporary)
{
    SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    const QString path = disk.path("qeltaINI.xml");
    const QByteArray old = "<?xml version=\"1.0\"?><CAT><DEF><COUNT>41</COUNT></DEF></CAT>\r\n";
    ASSERT_TRUE(write_plain(path, old));
    // The disk is filled only after the old file is written, so the old file exists but nothing
    // more fits.
    ASSERT_TRUE(disk.fill());

    // Small and large contents alike: neither fits on the full disk.
    for (const QByteArray& bytes : {QByteArray("<COUNT>42</COUNT>\r\n"), QByteArray(300 * 1024, 'x')}) {
        QString error;
        EXPECT_FALSE(replace_file(path, bytes, &error, GetParam())) << bytes.size();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(read(path), old) << "the old content survives a failed rewrite";
        // Only the filler and the target may remain, after the small write and after the large one
        // alike.
        EXPECT_EQ(files_in(disk.path()), (QStringList{".filler", "qeltaINI.xml"})) << "no temporary is left";
    }
    // A file that did not exist is not created empty.
    EXPECT_FALSE(replace_file(disk.path("new.xml"), "content", nullptr, GetParam()));
    EXPECT_FALSE(QFile::exists(disk.path("new.xml")));

    // Once there is room again, the same call goes through.
    disk.release();
    EXPECT_TRUE(replace_file(path, "<COUNT>42</COUNT>\r\n", nullptr, GetParam()));
    EXPECT_EQ(read(path), "<COUNT>42</COUNT>\r\n");
}

TEST(FileReplace, KeepsModeAndOwnerAndTheModificationTimeMoves)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("qelta.jpg");
    const QByteArray native = QFile::encodeName(path);
    ASSERT_TRUE(write_plain(path, "first"));
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        // Only root may change the owner, so the owner checks run only for effective uid 0; the
        // ids need not name real users.
        ASSERT_EQ(::chown(native.constData(), 4321, 4322), 0);
    }
    const struct timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    // Sets both the access and the modification time far in the past, so a rewrite that carried
    // the old times over would fail the check below.
    ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), longAgo, 0), 0);

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(replace_file(path, "second"));
    EXPECT_EQ(read(path), "second");
    struct stat st {};
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    // One second of slack, since before is read in whole seconds and the file's time comes from
    // the file system.
    EXPECT_GE(st.st_mtim.tv_sec, before - 1) << "a changed file must look changed";
    EXPECT_EQ(files_in(dir.path()), QStringList{"qelta.jpg"});
}

TEST(FileReplace, AFolderInTheWayIsAFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("qeltacatalog.xml"));
    QString error;
    EXPECT_FALSE(replace_file(dir.filePath("qeltacatalog.xml"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(files_in(dir.path()), QStringList{}) << "the temporary is removed";
}

} // namespace
