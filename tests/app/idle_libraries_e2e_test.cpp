// The mail's TLS library is loaded by the first mail that starts TLS: a
// program that only serves pages never maps it (it cost some 2 MB of
// memory at every start). Sending over STARTTLS and TLS is tested with the
// mail library, against a real SMTP server.
#include "korvane_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The shared objects mapped into process `pid`, one path a line.
QByteArray mapped_files(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QByteArray files;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0 && line.contains(".so"))
            files += line.mid(slash) + '\n';
    }
    return files;
}

// Expects the idle program `pid` (past its start: it has served a page) to
// have no TLS library mapped.
void expect_no_tls_library(qint64 pid, const char* what)
{
    const QByteArray files = mapped_files(pid);
    ASSERT_TRUE(files.contains("/libQt6Core.so")) << what << ": the mapped files could not be read";
    for (const char* library : {"/libssl.so", "/libcrypto.so"})
        EXPECT_FALSE(files.contains(library)) << what << ": " << library << " is mapped:\n" << files.constData();
}

TEST(IdleLibraries, TheServingProgramMapsNoTlsLibrary)
{
    KorvaneProcess korvane({"--camera", "none"});
    ASSERT_TRUE(korvane.started()) << korvane.output().toStdString();
    ASSERT_TRUE(exchange(korvane.port(), "GET / HTTP/1.0\r\n\r\n").reply.startsWith("HTTP/1.0 200 OK"));
    expect_no_tls_library(korvane.process().processId(), "korvane --no-gui");
}

TEST(IdleLibraries, TheDesktopProgramMapsNoTlsLibrary)
{
    // With a display, the program hands over to the desktop build.
    QTemporaryDir dir;
    QProcess korvane;
    QProcessEnvironment environment = isolated_environment(dir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    korvane.setProcessEnvironment(environment);
    korvane.start(KorvaneProcess::binary(), {"--home", dir.path() + "/h", "--camera", "none", "--port",
                                             QString::number(KorvaneProcess::free_port())});
    ASSERT_TRUE(korvane.waitForStarted(5000));
    QByteArray out;
    QDeadlineTimer deadline(15000);
    while (!out.contains("(port ") && !deadline.hasExpired() && korvane.state() == QProcess::Running) {
        korvane.waitForReadyRead(200);
        out += korvane.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("(port ")) << out.toStdString() << korvane.readAllStandardError().toStdString();
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(korvane.processId())).symLinkTarget();
    ASSERT_TRUE(exe.endsWith("/korvane-desktop")) << exe.toStdString();
    const int port = out.mid(out.indexOf("(port ") + 6).split(')').first().toInt();
    ASSERT_TRUE(exchange(port, "GET / HTTP/1.0\r\n\r\n", 10000).reply.startsWith("HTTP/1.0 200 OK"));
    expect_no_tls_library(korvane.processId(), "korvane-desktop");
    korvane.terminate();
    EXPECT_TRUE(korvane.waitForFinished(5000));
}

TEST(IdleLibraries, AMailNeedingTlsWithoutItsLibraryIsRefusedBeforeConnecting)
{
    // A listening socket stands for the server: the refusal comes before
    // any connection is made.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const QString server = QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port));

    for (const char* security : {"starttls", "tls"}) {
        QTemporaryDir dir;
        QProcess korvane;
        QProcessEnvironment environment = isolated_environment(dir.path());
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(KORVANE_HOLLOW_LIBSSL_DIR));
        korvane.setProcessEnvironment(environment);
        korvane.start(KorvaneProcess::binary(),
                      {"--home", dir.path(), "--send-mail", "bob@example.net", "--from", "alice@example.org", "--server",
                       server, "--security", security, "--subject", "hello", "--text", "hello", "--timeout", "5"});
        ASSERT_TRUE(korvane.waitForFinished(15000)) << security;
        const QByteArray output = korvane.readAllStandardOutput() + korvane.readAllStandardError();
        EXPECT_EQ(korvane.exitStatus(), QProcess::NormalExit) << security << ": " << output.constData();
        EXPECT_EQ(korvane.exitCode(), 1) << security << ": " << output.constData();
        EXPECT_TRUE(output.contains("TLS is not available: ")) << security << ": " << output.constData();
        EXPECT_TRUE(output.contains("libssl.so.3")) << security << ": " << output.constData();
        EXPECT_FALSE(output.contains("E-Mail was sent!")) << security;
    }
    const int accepted = ::accept(listener, nullptr, nullptr);
    EXPECT_LT(accepted, 0) << "the program connected to the server";
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    if (accepted >= 0)
        ::close(accepted);
    ::close(listener);
}

} // namespace
