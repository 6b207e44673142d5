/*
 * Checks resolve_ci, which maps a relative path written with either kind of slash onto a base
 * folder, matching each name without regard to case. It reports the spelling found on disk,
 * whether the path is a file, a folder or missing, whether it stayed inside the base, and the
 * file's stamp. Each test builds its own tree in a QTemporaryDir. A ResolveMemo shared across
 * calls must give the same answers as calls without one, and folder_has_file answers through the
 * same memo until clear() is called.
 */
#include "core/fs_resolve.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace korvane::core;

namespace {
// Writes exactly one byte, which is where the later stamp size of 1 comes from; a failed ASSERT
// here returns from this helper only, so the calling test goes on.
void touch(const QString& p)
{
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}
} // namespace

TEST(ResolveCi, MatchesNamesWithoutRegardToCase)
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath("root");
    QDir().mkpath(root + "/Menu 1/Sub");
    touch(root + "/Menu 1/Readme.TXT");
    touch(root + "/Menu 1/readme.txt2");

    // Each row gives a request, the expected kind and the expected disk path under root. For
    // example, "menu 1\\nothing.txt" finds the folder and takes its disk spelling "Menu 1", while
    // the missing last name keeps the request's spelling. A missing folder keeps its spelling and
    // everything after it. The empty request is root itself, as a Folder.
    const struct { const char* rel; PathKind kind; const char* native; } rows[] = {
        {"menu 1\\readme.txt", PathKind::File, "/Menu 1/Readme.TXT"},
        {"MENU 1/sub", PathKind::Folder, "/Menu 1/Sub"},
        {"\\menu 1\\\\sub\\", PathKind::Folder, "/Menu 1/Sub"},
        {"", PathKind::Folder, ""},
        {"menu 1\\nothing.txt", PathKind::Missing, "/Menu 1/nothing.txt"},
        {"nothing\\readme.txt", PathKind::Missing, "/nothing/readme.txt"},
    };
    for (const auto& r : rows) {
        const ResolvedPath p = resolve_ci(root, QString::fromUtf8(r.rel));
        EXPECT_TRUE(p.safe) << r.rel;
        EXPECT_EQ(p.kind, r.kind) << r.rel;
        EXPECT_EQ(p.native, root + r.native) << r.rel;
    }
}

// Names and bases beyond ASCII go to the file system as UTF-8 and come back
// as the same text; the stamp is the file's own (a link's target's).
TEST(ResolveCi, NamesBeyondAsciiAndTheFileStamp)
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath(QString::fromUtf8("racine \xc3\xa9t\xc3\xa9 \xe2\x82\xac"));
    QDir().mkpath(root + QString::fromUtf8("/\xc3\x89t\xc3\xa9"));
    const QString file = root + QString::fromUtf8("/\xc3\x89t\xc3\xa9/Caf\xc3\xa9 \xf0\x9f\x98\x80.txt");
    touch(file);
    // alias.txt is a link to a file that stays inside root, so it must resolve as a File with the
    // target's stamp.
    QFile::link(file, root + "/alias.txt");

    const struct { const char* rel; const char* native; } rows[] = {
        {"\xc3\x89t\xc3\xa9\\Caf\xc3\xa9 \xf0\x9f\x98\x80.txt", "/\xc3\x89t\xc3\xa9/Caf\xc3\xa9 \xf0\x9f\x98\x80.txt"},
        {"\xc3\xa9t\xc3\xa9/caf\xc3\x89 \xf0\x9f\x98\x80.TXT", "/\xc3\x89t\xc3\xa9/Caf\xc3\xa9 \xf0\x9f\x98\x80.txt"},
        {"alias.txt", "/alias.txt"},
    };
    for (const auto& r : rows) {
        ResolveMemo kept;
        // Each row is resolved three times: with no memo, with a fresh memo that is filled by this
        // call, and with that same memo again, so the last answer comes from what was kept; all
        // three must agree.
        for (ResolveMemo* memo : {static_cast<ResolveMemo*>(nullptr), &kept, &kept}) {
            const ResolvedPath p = resolve_ci(root, QString::fromUtf8(r.rel), memo);
            EXPECT_TRUE(p.safe) << r.rel;
            EXPECT_EQ(p.kind, PathKind::File) << r.rel;
            EXPECT_EQ(p.native, root + QString::fromUtf8(r.native)) << r.rel;
            struct stat st;
            ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
            EXPECT_EQ(p.stamp, stamp_of(st)) << r.rel;
            // stat follows the link, so for the alias row a size of 1 holds only if the stamp is
            // the target's own.
            EXPECT_EQ(p.stamp.size, 1) << r.rel;
        }
    }
}

TEST(ResolveCi, RefusesToLeaveTheBase)
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath("root");
    QDir().mkpath(root + "/inner");
    touch(tmp.filePath("secret.txt"));
    QFile::link(tmp.filePath("secret.txt"), root + "/inner/link.txt");
    QFile::link(tmp.path(), root + "/up");
    touch(root + "/inner/ok.txt");
    QFile::link(root + "/inner/ok.txt", root + "/inner/alias.txt");

    // Every request reaches secret.txt, which lies outside root: by .. directly, by .. after a
    // real folder, through a link to an outside file, and through a folder link in two cases. A
    // refusal may be either unsafe or Missing, so the check accepts both.
    for (const char* rel : {"..\\secret.txt", "inner/../../secret.txt", "inner\\link.txt", "up\\secret.txt",
                            "UP/secret.txt"}) {
        const ResolvedPath p = resolve_ci(root, QString::fromUtf8(rel));
        EXPECT_FALSE(p.safe && p.kind != PathKind::Missing) << rel;
    }
    QString withNul = QStringLiteral("inner/ok.txt");
    withNul.insert(5, QChar(0));
    EXPECT_FALSE(resolve_ci(root, withNul).safe);
    // A link that stays inside is followed.
    EXPECT_EQ(resolve_ci(root, u"inner/alias.txt").kind, PathKind::File);
}

// One request asks for the same folders in several forms; a shared memo must
// give exactly the answers of fresh lookups, in any order, and forget them
// when cleared.
TEST(ResolveCi, AMemoGivesTheAnswersOfFreshLookups)
{
    QTemporaryDir tmp;
    const QString root = tmp.filePath("root");
    QDir().mkpath(root + "/Menu 1/Sub");
    QDir().mkpath(root + "/Empty");
    touch(root + "/Menu 1/Readme.TXT");
    touch(tmp.filePath("secret.txt"));
    QFile::link(tmp.path(), root + "/up");

    // The same folders appear with and without a trailing separator and in several cases, together
    // with missing names, escapes and two spellings of root, so answers of every kind get kept and
    // are asked for again.
    const char* rels[] = {"menu 1", "menu 1\\", "MENU 1/sub", "menu 1\\readme.txt", "menu 1/README.txt",
                          "menu 1\\index.html", "nothing\\readme.txt", "nothing", "up\\secret.txt",
                          "..\\secret.txt", "menu 1\\..\\..\\secret.txt", "", "\\", "empty\\", "Menu 1\\Sub\\"};
    ResolveMemo memo;
    for (int round = 0; round < 2; ++round)
        for (const char* rel : rels) {
            const ResolvedPath fresh = resolve_ci(root, QString::fromUtf8(rel));
            const ResolvedPath kept = resolve_ci(root, QString::fromUtf8(rel), &memo);
            EXPECT_EQ(kept.native, fresh.native) << rel;
            EXPECT_EQ(kept.kind, fresh.kind) << rel;
            EXPECT_EQ(kept.safe, fresh.safe) << rel;
        }
    EXPECT_TRUE(folder_has_file(root + "/Menu 1", &memo));
    EXPECT_FALSE(folder_has_file(root + "/Empty", &memo));

    // The memo is as old as its first lookup, until cleared.
    touch(root + "/Empty/New.txt");
    EXPECT_EQ(resolve_ci(root, u"empty/new.txt", &memo).kind, PathKind::File); // a name never asked for
    // The lookup above did find New.txt, yet the memo keeps its earlier answer that Empty holds no
    // file.
    EXPECT_FALSE(folder_has_file(root + "/Empty", &memo));
    memo.clear();
    EXPECT_TRUE(folder_has_file(root + "/Empty", &memo));
    EXPECT_EQ(resolve_ci(root, u"EMPTY/NEW.TXT", &memo).kind, PathKind::File);
}
