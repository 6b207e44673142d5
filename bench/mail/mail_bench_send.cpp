// Sends one mail from the command line, like `korvane --send-mail ...`, and
// reports the process's peak resident memory on standard error.
#include "mail/send_mail_cli.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int code = korvane::mail::run_send_mail_cli(app.arguments(), QStringLiteral("/tmp"), {});
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                std::fprintf(stderr, "%s\n", line.constData());
        }
    }
    return code;
}
