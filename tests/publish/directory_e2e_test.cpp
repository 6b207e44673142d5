// The real program and the publishing classes against the real
// korvane-directory: registration from machines with real addresses (each in
// its own network namespace), uploads on 127.0.0.1, a slow service.
#include "scripted_http.h"

#include "../app/korvane_process.h"

#include "publish/connection.h"
#include "publish/upload_timer.h"

#include "core/program_state.h"
#include "imaging/snapshots.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace korvane;
using namespace korvane::publish;

namespace {

// Path of the directory service binary, fixed when the tests are built.
const QString kService = QStringLiteral(KORVANE_DIRECTORY_BIN);
// Path under the service's data folder where an upload by the login "cam" is stored.
const QString kStored = QStringLiteral("/data/CDROM/webcams/webcams_upload/cam.jpg");

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Adds a user with a login and a derived e-mail, feeding the password on stdin. Returns true only
// for exit code 0 within 30 s; callers ignore the result.
bool add_user(const QString& work, const QString& login)
{
    QProcess p;
    p.start(kService, {"--db", "sqlite:" + work + "/dir.db", "add-user", login, login + "@example.org"});
    p.write("a password\n");
    p.closeWriteChannel();
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

// The ASSERT inside this void helper only returns from the helper; the calling test keeps running.
void write_settings(const QString& work, const QStringList& lines)
{
    QDir().mkpath(work + "/config/Korvane");
    QFile f(work + "/config/Korvane/Korvane.conf");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Settings]\n" + lines.join('\n').toUtf8() + "\n");
}

// korvane-directory on 127.0.0.1 with its own database and data folder.
struct Service {
    // Adds "cam", then starts the service on a port the system chooses. Stdout and stderr are
    // accumulated so that a line split across reads still matches. port stays 0 if no listening
    // line appears within 15 s or the service exits.
    explicit Service(const QString& work) : work(work)
    {
        QDir().mkpath(work + "/data");
        add_user(work, "cam");
        process.start(kService, {"--listen", "127.0.0.1:0", "--db", "sqlite:" + work + "/dir.db", "--data",
                                 work + "/data"});
        static const QRegularExpression line(R"(listening on http://127\.0\.0\.1:(\d+)/)");
        QByteArray out;
        QDeadlineTimer deadline(15000);
        while (port == 0 && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput() + process.readAllStandardError();
            if (const auto m = line.match(QString::fromUtf8(out)); m.hasMatch())
                port = m.captured(1).toInt();
        }
    }
    // SIGCONT comes first, so that a service left stopped by the slow-service test can act on
    // terminate(). kill() is the fallback after 5 s.
    ~Service()
    {
        ::kill(pid_t(process.processId()), SIGCONT);
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
    }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    QString work;
    QProcess process;
    int port = 0;
};

// Outcome of one namespace run: the program's printed output, its settings file afterwards, and
// whether the scene script exited 0.
struct Scene {
    QString out;     // what the program printed
    QString settings;
    bool ran = false;
};

// Runs the program and the service in a fresh network namespace.
Scene run_in_namespace(const QString& work, const char* mode, const char* address, const QStringList& settings,
                       const QStringList& args)
{
    Scene scene;
    QDir().mkpath(work + "/home");
    QDir().mkpath(work + "/data");
    add_user(work, "cam");
    write_settings(work, settings);
    QProcess p;
    // unshare -rn gives a new user and network namespace. The scene script gets the mode, the
    // address, the service and program binaries, the work folder, then the program arguments.
    p.start("unshare", QStringList{"-rn", "sh", QStringLiteral(KORVANE_TEST_DATA "/netns_scene.sh"), mode, address,
                                   kService, KorvaneProcess::binary(), work}
                           + args);
    // After 60 s the run is killed and ran stays false, with output and settings empty.
    if (!p.waitForFinished(60000)) {
        p.kill();
        return scene;
    }
    scene.ran = p.exitCode() == 0;
    scene.out = QString::fromUtf8(read_file(work + "/korvane.out"));
    scene.settings = QString::fromUtf8(read_file(work + "/config/Korvane/Korvane.conf"));
    return scene;
}

// The probe tries to create a veth pair in a fresh namespace; a failure of either means the
// namespace tests are skipped.
bool namespaces_available()
{
    QProcess p;
    p.start("unshare", {"-rn", "ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

TEST(DirectoryE2E, RegistrationFromMachinesOnAndOffLine)
{
    if (!namespaces_available())
        GTEST_SKIP() << "network namespaces (unshare -rn with veth) are not available here";
    struct Row {
        const char* what;
        const char* mode;
        const char* address;
        const char* login;
        const char* registered; // the line the program prints
        const char* ip;         // the setting "IP" afterwards
    } rows[] = {
        {"192.0.2.10 is answered 192.0.2.10; (no login: for the page)", "online", "192.0.2.10", "",
         "192.0.2.10 (1 request)", "192.0.2.10"},
        {"1.2.3.4 is answered padded, 1.2.3.4;;;", "online", "1.2.3.4", "cam", "1.2.3.4 (1 request)", "1.2.3.4"},
        {"a login the service refuses: four tries", "online", "192.0.2.10", "no.pe", "127.0.0.1 (4 requests)",
         "127.0.0.1"},
        {"off line: no request", "offline", "192.0.2.10", "cam", "127.0.0.1 (0 requests)", "127.0.0.1"},
    };
    for (const Row& r : rows) {
        QTemporaryDir work;
        const Scene s = run_in_namespace(work.path(), r.mode, r.address,
                                         {"login=" + QString::fromLatin1(r.login),
                                          QStringLiteral("DirectoryHost=%1:8080").arg(r.address)},
                                         *r.login ? QStringList{"--camera", "none"}
                                                  : QStringList{"--camera", "none", "--webcam-page"});
        ASSERT_TRUE(s.ran) << r.what;
        EXPECT_TRUE(s.out.contains(QStringLiteral("Address registration: ") + r.registered)) << r.what << "\n"
                                                                                           << s.out.toStdString();
        EXPECT_TRUE(s.settings.contains(QStringLiteral("\nIP=") + r.ip + "\n")) << r.what;
        // ImageWH is written as the login followed by ":0:0", including when the login is empty.
        EXPECT_TRUE(s.settings.contains(QStringLiteral("\nImageWH=") + r.login + ":0:0\n")) << r.what;
    }
}

TEST(DirectoryE2E, WebcamPageOnAndOffLineWithTheWebcamOnAndOff)
{
    if (!namespaces_available())
        GTEST_SKIP() << "network namespaces (unshare -rn with veth) are not available here";
    struct Row {
        const char* what;
        const char* mode;
        const char* camera;
        const char* page;
        bool live; // the local page shows the live picture
    } rows[] = {
        {"on line: the anonymous live page", "online", "test",
         "http://192.0.2.10:8080/webcam/javacam.php3?ip=192.0.2.10&W=", true},
        {"off line, webcam on", "offline", "test", "http://127.0.0.1:18801/qelta.html", true},
        {"off line, webcam off", "offline", "none", "http://127.0.0.1:18801/qelta.html", false},
    };
    for (const Row& r : rows) {
        QTemporaryDir work;
        const Scene s = run_in_namespace(work.path(), r.mode, "192.0.2.10",
                                         {"WebcamSiteHost=192.0.2.10:8080", "DirectoryHost=192.0.2.10:8080"},
                                         {"--camera", r.camera, "--webcam-page"});
        ASSERT_TRUE(s.ran) << r.what;
        EXPECT_TRUE(s.out.contains(QStringLiteral("Webcam page: ") + r.page)) << r.what << "\n" << s.out.toStdString();
        // The file has five lines, each ending in CR LF, so splitting on '\n' leaves a sixth,
        // empty element.
        const QByteArray url = read_file(work.path() + "/home/qelta.url");
        const QList<QByteArray> lines = url.split('\n');
        ASSERT_EQ(lines.size(), 6) << r.what; // five lines, each ended by CR LF
        EXPECT_EQ(lines[0], "[Default]\r");
        EXPECT_TRUE(lines[1].startsWith("BASEURL=" + QByteArray(r.page))) << r.what;
        // The URL after "BASEURL=" (8 characters) must equal the text after the first four
        // characters of the fourth line.
        EXPECT_EQ(lines[1].mid(8), lines[3].mid(4)) << r.what;
        EXPECT_EQ(lines[4], "Modified=206B7F0BEC22C001E4\r");
        // Off line, the program writes its own local page; on line, no local page may exist.
        if (QByteArray(r.mode) == "offline") {
            const QByteArray html = read_file(work.path() + "/home/YourWebSite/qelta.html");
            EXPECT_EQ(html.contains("No webcam turn on"), !r.live) << r.what;
            // The page is served by the program itself: its pictures are
            // named from the server's root, whatever address opened it.
            EXPECT_EQ(html.contains("src=\"/stream.mjpg\""), r.live) << r.what;
            EXPECT_EQ(html.contains("'/qelta.jpg'"), r.live) << r.what;
            EXPECT_FALSE(html.contains("http://127.0.0.1:18801/")) << r.what;
        } else {
            EXPECT_FALSE(QFile::exists(work.path() + "/home/YourWebSite/qelta.html"));
        }
    }
}

TEST(DirectoryE2E, TheProgramUploadsItsSnapshotAndTheServiceStoresItAsItIs)
{
    QTemporaryDir work;
    Service service(work.path());
    ASSERT_GT(service.port, 0);
    write_settings(work.path(), {"login=cam", "UploadHost=" + service.host(), "DirectoryHost=" + service.host()});
    QProcess program;
    program.setProcessEnvironment(isolated_environment(work.path()));
    program.start(KorvaneProcess::binary(), {"--no-gui", "--home", work.path() + "/home", "--port",
                                             QString::number(KorvaneProcess::free_port()), "--camera", "test"});
    const QString stored = work.path() + kStored;
    QByteArray sent, kept;
    // Every tick rewrites both files; at some moment they must be the same.
    const bool same = wait_until([&] {
        kept = read_file(stored);
        sent = read_file(work.path() + "/home/qeltaHTTP.jpg");
        return !kept.isEmpty() && kept == sent;
    }, 20000);
    // The program is stopped only after the comparison, so the files are still being rewritten
    // while it polls.
    program.terminate();
    program.waitForFinished(5000);
    EXPECT_TRUE(same) << "stored " << kept.size() << " bytes, qeltaHTTP.jpg " << sent.size();
    EXPECT_TRUE(kept.startsWith("\xFF\xD8\xFF"));
}

namespace {

// Each test resets the global program state, starts its own service, and takes snapshots from
// frame, which is empty unless a test sets it.
struct TimerWithService : ::testing::Test {
    void SetUp() override
    {
        // Reassigning a default ProgramState clears values left by an earlier test before the
        // login is set.
        core::state() = core::ProgramState{};
        core::state().UserLogin = "cam";
        ASSERT_GT(service.port, 0);
    }
    // The timer ticks every 100 ms. posts records each upload result in order, and ticks counts
    // finished ticks.
    std::unique_ptr<UploadTimer> make()
    {
        Hosts hosts;
        hosts.upload = service.host();
        auto t = std::make_unique<UploadTimer>(snapshots, network, hosts);
        t->Timer2().setInterval(100);
        QObject::connect(t.get(), &UploadTimer::posted, t.get(), [this](bool ok) { posts << ok; });
        QObject::connect(t.get(), &UploadTimer::tickDone, t.get(), [this](int) { ++ticks; });
        return t;
    }
    QTemporaryDir work;
    Service service{work.path()};
    QTemporaryDir home;
    std::optional<imaging::Frame> frame;
    imaging::Snapshots snapshots{home.path(), [this] { return frame; }};
    QNetworkAccessManager network;
    QList<bool> posts;
    int ticks = 0;
};

} // namespace

TEST_F(TimerWithService, ThePlaceholderIsPostedOnceWhenNoFrameCanBeTaken)
{
    auto t = make();
    // Across eight ticks with no frame available, exactly one post is made, and it succeeds.
    ASSERT_TRUE(wait_until([&] { return ticks >= 8; }, 20000));
    EXPECT_EQ(posts, QList<bool>{true});
    // The stored file must be exactly the placeholder bytes from the test support.
    EXPECT_EQ(read_file(work.path() + kStored), QByteArray::fromHex(placeholder_hex(0)));
}

TEST_F(TimerWithService, AnUnknownLoginIsRefusedAndTriedAgain)
{
    core::state().UserLogin = "nobody";
    core::state().MainWindowState = 1;
    auto t = make();
    ASSERT_TRUE(wait_until([&] { return posts.size() >= 3; }, 20000));
    // Each refusal counts as a failed post, and the timer keeps trying on later ticks.
    EXPECT_EQ(posts, QList<bool>({false, false, false}));
    // A refused login leaves nothing stored under its name.
    EXPECT_FALSE(QFile::exists(work.path() + "/data/CDROM/webcams/webcams_upload/nobody.jpg"));
}

TEST_F(TimerWithService, TheIntervalGrowsOnASlowService)
{
    // A visible program with a camera posts every tick.
    frame = imaging::Frame{64, 48, imaging::Frame::pitchFor(64), QByteArray(imaging::Frame::pitchFor(64) * 48, 'x'), 0};
    auto t = make();
    ASSERT_TRUE(wait_until([&] { return posts.size() >= 1; }));
    EXPECT_EQ(t->Timer2().interval(), 100);
    // The service stops answering for a while: the next tick waits for it.
    const pid_t pid = pid_t(service.process.processId());
    // SIGSTOP freezes the service, and a single shot resumes it after 1.5 s.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const int before = ticks;
    QTimer::singleShot(1500, [pid] { ::kill(pid, SIGCONT); });
    // The loop waits for two ticks beyond the count at the stop, so the tick that waited on the
    // frozen service has finished.
    ASSERT_TRUE(wait_until([&] { return ticks > before + 1; }, 20000));
    // After that delay, the interval must have grown to at least 1200 ms but stayed below 5000 ms.
    // The last post must succeed once the service answers again.
    EXPECT_GE(t->Timer2().interval(), 1200);
    EXPECT_LT(t->Timer2().interval(), 5000);
    EXPECT_TRUE(posts.last());
}
