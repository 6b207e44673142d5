/*
 * Checks Settings, a key-value store kept in a file under a [Settings] section. Keys match without
 * regard to case but keep the spelling that was written first, and booleans accept several
 * spellings. A second Settings object on the same file sees another object's writes after a short
 * delay.
 */
#include "core/settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>

using korvane::core::Settings;

TEST(Settings, KeysMatchWithoutRegardToCaseAndKeepTheirSpelling)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Korvane.conf");
    {
        Settings s(path);
        EXPECT_EQ(s.value("Login", "none"), "none");
        ASSERT_TRUE(s.setValue("TypeSite", "True"));
        ASSERT_TRUE(s.setValue("login", "marie"));
        ASSERT_TRUE(s.setValue("LOGIN", "paul")); // same key, first spelling kept
    }
    Settings again(path);
    EXPECT_EQ(again.value("login"), "paul");
    EXPECT_EQ(again.value("Login"), "paul");
    EXPECT_TRUE(again.boolValue("typesite"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("[Settings]"));
    EXPECT_TRUE(text.contains("login=paul"));
    EXPECT_FALSE(text.contains("LOGIN"));
}

TEST(Settings, BooleanSpellings)
{
    QTemporaryDir dir;
    Settings s(dir.filePath("k.conf"));
    // Only True, true, -1 and 1 read as true among these rows; a text such as "yes please" reads
    // as false.
    const struct { const char* stored; bool expected; } rows[] = {
        {"True", true}, {"true", true}, {"-1", true}, {"1", true},
        {"False", false}, {"0", false}, {"yes please", false},
    };
    for (const auto& r : rows) {
        s.setValue("flag", r.stored);
        EXPECT_EQ(s.boolValue("FLAG"), r.expected) << r.stored;
    }
    EXPECT_TRUE(s.boolValue("absent", true));
    s.setBool("b", false);
    EXPECT_EQ(s.value("b"), "False");
}

TEST(Settings, SeesChangesMadeByAnotherProcess)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("k.conf");
    Settings reader(path);
    Settings writer(path);
    writer.setValue("Title", "first");
    // The file is looked at again a little later; wait for that, no longer.
    QDeadlineTimer deadline(5000);
    while (reader.value("title") != "first" && !deadline.hasExpired())
        QThread::msleep(20);
    EXPECT_EQ(reader.value("title"), "first");
}
