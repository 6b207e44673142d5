#include "core/folder_watch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace korvane::core;

// Network and FUSE file systems are changed behind this kernel's back: no
// watch and no cache is trusted there. Local ones are.
TEST(SeesEveryChange, ByFileSystemType)
{
    const struct {
        const char* name;
        unsigned long type;
        bool sees;
    } rows[] = {
        {"ext4", 0xEF53, true},          {"tmpfs", 0x01021994, true},     {"xfs", 0x58465342, true},
        {"btrfs", 0x9123683E, true},      {"overlay", 0x794C7630, true},   {"vfat", 0x4D44, true},
        {"nfs", 0x6969, false},           {"smb", 0x517B, false},          {"cifs", 0xFF534D42, false},
        {"smb2", 0xFE534D42, false},      {"fuse", 0x65735546, false},     {"9p", 0x01021997, false},
        {"ceph", 0x00C36400, false},      {"afs", 0x5346414F, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(sees_every_change_of_type(long(row.type)), row.sees) << row.name;
}

// A watched folder tells a change once, and the set stops being whole (so
// every ask says "changed") once a folder could not be added.
TEST(FolderWatch, TellsAChangeOnceAndIsNotWholeWithoutAFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(sees_every_change(tmp.path())) << "the test folder is on a local file system";
    FolderWatch watch;
    watch.restart();
    ASSERT_TRUE(watch.add(tmp.path()));
    EXPECT_FALSE(watch.changed());
    QFile f(tmp.filePath("new.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(watch.changed());
    EXPECT_FALSE(watch.changed());
    EXPECT_FALSE(watch.add(tmp.filePath("no such folder")));
    EXPECT_TRUE(watch.changed());
    EXPECT_TRUE(watch.changed());
    watch.restart();
    EXPECT_FALSE(watch.changed());
}
