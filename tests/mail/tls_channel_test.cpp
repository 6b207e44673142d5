#include "mail/tls_channel.h"

#include "mail_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvane::mail;
using namespace korvane::mail::test;

TEST(TlsChannel, APeerThatIsGoneIsAFailureNotASignal)
{
    // The handshake's first flight goes to a socket whose other end is
    // closed: the write fails (EPIPE), and with SIGPIPE at its default, as
    // in the program, that must be a failed handshake, not the end of it.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ::close(ends[1]);
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    bool failed = false;
    QString detail;
    {
        TlsChannel channel;
        QObject::connect(&channel, &TlsChannel::handshakeFailed, [&](const QStringList& reasons, const QString& d) {
            failed = reasons.isEmpty();
            detail = d;
        });
        QString error;
        ASSERT_TRUE(channel.start(ends[0], QStringLiteral("localhost"), {}, &error)) << error.toStdString();
        run_until([&] { return failed; }, 5000);
    }
    std::signal(SIGPIPE, previous);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(detail.isEmpty());
}

TEST(TlsChannel, AuthorityFilesAreCountedByTheirPemCertificates)
{
    const QByteArray ca = read_file(test_ca().ca());
    ASSERT_FALSE(ca.isEmpty()) << test_ca().error.toStdString();
    struct Case {
        const char* what;
        QByteArray pem;
        int count;
    };
    const Case cases[] = {
        {"one certificate", ca, 1},
        {"two, with text around them", "intro\n" + ca + "between\n" + ca + "end\n", 2},
        {"no certificate", "hello\n", 0},
        {"a cut certificate", ca.left(ca.size() / 2), 0},
        {"nothing", QByteArray(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TlsChannel::pemCertificateCount(c.pem), c.count) << c.what;
}
