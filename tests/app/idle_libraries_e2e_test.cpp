// The mail's TLS library is loaded by the first mail that starts TLS: a
// program that only serves pages never maps it (it cost some 2 MB of
// memory at every start). Sending over STARTTLS and TLS is tested with the
// mail library, against a real SMTP server.
#include "korvane_process.h"

#include <QFile>
#include <gtest/gtest.h>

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

TEST(IdleLibraries, TheServingProgramMapsNoTlsLibrary)
{
    KorvaneProcess korvane({"--camera", "none"});
    ASSERT_TRUE(korvane.started()) << korvane.output().toStdString();
    // A page served first: the program is past its start and idle.
    ASSERT_TRUE(exchange(korvane.port(), "GET / HTTP/1.0\r\n\r\n").reply.startsWith("HTTP/1.0 200 OK"));
    const QByteArray files = mapped_files(korvane.process().processId());
    ASSERT_TRUE(files.contains("/libQt6Core.so")) << "the mapped files could not be read";
    for (const char* library : {"/libssl.so", "/libcrypto.so"})
        EXPECT_FALSE(files.contains(library)) << library << " is mapped:\n" << files.constData();
}

} // namespace
