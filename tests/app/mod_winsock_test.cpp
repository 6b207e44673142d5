/*
 * Checks the helpers from mod_winsock and startup with fixed inputs. These cover picking a public
 * address from a ';'-separated list, turning error codes into message texts, listing the machine's
 * own addresses, and writing an entry file with CreateRegistryKey. Each test is a table or a short
 * sequence of calls with exact expected results.
 */
#include "app/mod_winsock.h"
#include "app/startup.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace korvane::app;

TEST(ChoosePublicAddress, Table)
{
    const struct { const char* list; const char* chosen; } rows[] = {
        {"192.168.1.10;82.64.3.7;", "82.64.3.7"},
        {"10.0.0.2;192.168.1.5;", "192.168.1.5"},
        {"", "127.0.0.1"},
        {"82.64.3.7;90.12.4.4;", "90.12.4.4"},
        {"192.168.0.3;", "192.168.0.3"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(choose_public_address(QString::fromLatin1(r.list)), QLatin1String(r.chosen)) << r.list;
}

TEST(LookupErrorTextTable, KnownAndUnknownCodes)
{
    EXPECT_EQ(LookupErrorText(11001), "Authoritative answer host not found.");
    EXPECT_EQ(LookupErrorText(10036), "A blocking Windows Sockets 1.1 call is in progress, or the service provider "
                                      "is still processing a callback function.");
    EXPECT_EQ(LookupErrorText(42), "");
    EXPECT_EQ(StartWinsock(), "");
}

TEST(LocalAddresses, ListEndsWithSeparatorAndHasNoLoopback)
{
    QString list = "stale";
    // The error text comes back empty, and the stale content of the argument is replaced by the
    // list.
    EXPECT_EQ(LocalIPList(list), "");
    EXPECT_FALSE(list.contains("127.0.0.1"));
    EXPECT_TRUE(list.isEmpty() || list.endsWith(';'));
}

TEST(RegistryEntries, ExistedBeforeAndUnwritable)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("apps/korvane.desktop");
    QString error;
    // The first call creates the file and returns false; the second finds it already there and
    // returns true.
    EXPECT_FALSE(CreateRegistryKey(file, "[Desktop Entry]\n", &error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(CreateRegistryKey(file, "[Desktop Entry]\n", &error));
    QFile blocker(dir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A plain file stands where a folder is needed, so the write fails and the error text is set.
    CreateRegistryKey(dir.filePath("blocked/korvane.desktop"), "x", &error);
    EXPECT_EQ(error, "Unable to open the key.");
}
