// The administration commands, on the same database as the service.
#include "service_fixture.h"

#include <QFileInfo>

class Admin : public ServiceTest {};
SERVICE_BACKENDS(Admin);

TEST_P(Admin, AddUserStoresOnlyAHash)
{
    // The password goes in on standard input, not as an argument; exit code 0 means the user was
    // added.
    const AdminRun r = run_admin_command(db(), {"add-user", "Cam", "cam@example.org"}, "hunter2 secret\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // Found through the lowercase key, while the stored login keeps "Cam" as it was typed.
    const auto row = m_db->user_row("cam");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value("login"), "Cam");
    EXPECT_EQ(row->value("email"), "cam@example.org");
    // Only an Argon2id-encoded hash is stored, and the password does not appear in it.
    EXPECT_TRUE(row->value("pwhash").startsWith("$argon2id$")) << row->value("pwhash").toStdString();
    EXPECT_FALSE(row->value("pwhash").contains("hunter2"));

    if (GetParam() == Backend::Sqlite) {
        // mid(7) drops the 7-character "sqlite:" prefix of the URL, leaving the file path.
        const QFile::Permissions p = QFileInfo(db().mid(7)).permissions();
        // The database file holds the password hashes, so it may grant nothing to group or others.
        EXPECT_EQ(p & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    }

    // The same login in any case exists already.
    const AdminRun again = run_admin_command(db(), {"add-user", "CAM", "x@example.org"}, "other\n");
    // "CAM" clashes with "Cam" because logins are compared without case; a refused value exits
    // with 1.
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains("exists already")) << again.err.constData();
}

TEST_P(Admin, RefusedUsers)
{
    struct Row {
        const char* what;
        QStringList args;
        QByteArray input;
        int exitCode;
        const char* says;
    };
    // Each refusal names its reason on standard error; exit code 1 is a refused value and 2 a
    // usage error (missing argument, unknown command).
    const Row rows[] = {
        {"short login", {"add-user", "ab", "a@example.org"}, "pw\n", 1, "3 to 32"},
        {"login with qe", {"add-user", "qed", "a@example.org"}, "pw\n", 1, "qe"},
        {"login with a blank", {"add-user", "a b", "a@example.org"}, "pw\n", 1, "3 to 32"},
        {"bad address", {"add-user", "cam", "not-an-address"}, "pw\n", 1, "e-mail"},
        {"address with ~", {"add-user", "cam", "a~b@example.org"}, "pw\n", 1, "e-mail"},
        {"no password", {"add-user", "cam", "a@example.org"}, "", 1, "password"},
        {"password with &", {"add-user", "cam", "a@example.org"}, "a&b\n", 1, "password"},
        {"password with %", {"add-user", "cam", "a@example.org"}, "100%\n", 1, "password"},
        {"missing address", {"add-user", "cam"}, "pw\n", 2, "commands"},
        {"unknown command", {"add-admin", "cam"}, "", 2, "unknown command"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const AdminRun r = run_admin_command(db(), row.args, row.input);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err.constData();
        EXPECT_TRUE(r.err.contains(row.says)) << r.err.constData();
    }
    // None of the refused rows left a "cam" user behind, not even those refused only for the
    // password.
    EXPECT_FALSE(m_db->user_row("cam"));
}

TEST_P(Admin, RemoveUserEndsTheLogin)
{
    add_user("cam", "cam@example.org", "pw");
    DirectoryProcess& s = start();
    // A login check that is accepted only while the user exists with password pw.
    const QByteArray check = "/admin-mysql/lire-tables-bases.php3?voirquoi=LOGIN&password=pw&table=utilisateurs&LOGIN=cam";
    EXPECT_TRUE(s.get(check).body.contains("LOGIN~Texte"));
    // Beside the running service.
    const AdminRun r = run_admin_command(db(), {"remove-user", "CAM"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    // The running service refuses the login right after the removal, so it does not keep earlier
    // logins.
    EXPECT_FALSE(s.get(check).body.contains("LOGIN~Texte"));
    // The webcam list, the fourth field, is empty once the only user is gone.
    EXPECT_TRUE(entries_of(answer_fields(s.get("/webcam/liste-sites.php3").body).value(3)).isEmpty());
    // A second removal finds nothing and exits with 1.
    const AdminRun again = run_admin_command(db(), {"remove-user", "cam"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains("no login")) << again.err.constData();
}

TEST_P(Admin, DatabaseConnectionLostAndFound)
{
    add_user("cam", "cam@example.org", "pw");
    DirectoryProcess& s = start();
    const QByteArray email = "/admin-mysql/lire-tables-bases.php3?voirquoi=EMAIL&table=utilisateurs&LOGIN=cam";
    ASSERT_TRUE(s.get(email).body.contains("EMAIL~Texte~cam@example.org~"));
    // On PostgreSQL this ends the service's open sessions and asserts that it had at least one.
    ASSERT_TRUE(m_db->drop_connections());
    // The first request after the loss is answered on a new connection.
    EXPECT_TRUE(s.get(email).body.contains("EMAIL~Texte~cam@example.org~"));
    // Registration and the list also work on the new connection; the registration marks cam's
    // entry as on.
    EXPECT_EQ(s.get("/webcam/adr_ip.php3?username=cam&W=1&H=1").body, "127.0.0.1;");
    EXPECT_EQ(entries_of(answer_fields(s.get("/webcam/liste-sites.php3").body).value(3)), QStringList({"camqelta.php3"}));
}

TEST_P(Admin, UserAddedBesideTheRunningService)
{
    DirectoryProcess& s = start();
    // The user is written after the service has started, and the service must still find it.
    add_user("late", "late@example.org", "pw");
    EXPECT_TRUE(s.get("/admin-mysql/lire-tables-bases.php3?voirquoi=LOGIN&password=pw&table=utilisateurs&LOGIN=late")
                    .body.contains("LOGIN~Texte~late~"));
}

TEST_P(Admin, Stations)
{
    struct Row {
        const char* what;
        QStringList args;
        int exitCode;
    };
    // Rows run in order on one database: "the same again" repeats the tv station, and the last two
    // remove the radio and then find it gone. A wrong kind is a usage error (2), a refused address
    // 1.
    const Row rows[] = {
        {"radio", {"add-station", "radio", "http://r.example.org/a/A.asx"}, 0},
        {"tv", {"add-station", "tv", "http://t.example.org/C.asx"}, 0},
        {"the same again", {"add-station", "tv", "http://t.example.org/C.asx"}, 1},
        {"not a kind", {"add-station", "video", "http://t.example.org/D.asx"}, 2},
        {"not an .asx", {"add-station", "radio", "http://r.example.org/a.mp3"}, 1},
        {"blank in it", {"add-station", "radio", "http://r.example.org/My Radio.asx"}, 1},
        {"record separator in it", {"add-station", "radio", "http://r.example.org/a@@b.asx"}, 1},
        {"remove one", {"remove-station", "http://r.example.org/a/A.asx"}, 0},
        {"remove it again", {"remove-station", "http://r.example.org/a/A.asx"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const AdminRun r = run_admin_command(db(), row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err.constData();
    }
    // Started after the commands, so it sees their end state: no radio, only the tv station.
    DirectoryProcess& s = start();
    const QStringList f = answer_fields(s.get("/asx/asx.php3").body);
    ASSERT_GE(f.size(), 5);
    EXPECT_TRUE(entries_of(f[2]).isEmpty());
    EXPECT_EQ(entries_of(f[4]), QStringList({"http://t.example.org/C.asx"}));
}

// Not parameterised: no database is needed.
TEST(AdminArguments, BadDatabaseAddressIsAUsageError)
{
    // Addresses of a bad form, such as one with no database name, are usage errors (2) and say
    // why.
    for (const char* url : {"mysql://a@b/c", "sqlite:", "postgresql://a@b/"}) {
        const AdminRun r = run_admin_command(url, {"remove-user", "cam"});
        EXPECT_EQ(r.exitCode, 2) << url;
        EXPECT_FALSE(r.err.isEmpty());
    }
    // A well-formed address that nothing answers on (port 1) is a runtime failure, exit code 1.
    const AdminRun unreachable = run_admin_command("postgresql://nobody@127.0.0.1:1/none", {"remove-user", "cam"});
    EXPECT_EQ(unreachable.exitCode, 1);
    EXPECT_TRUE(unreachable.err.contains("cannot open the database")) << unreachable.err.constData();
}
