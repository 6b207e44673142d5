// Converts one RTF file to the page HTML several times and prints the best
// time in milliseconds and the output size.
#include "site/rtf_to_html.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: rtf_bench FILE [runs]\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QByteArray rtf = file.readAll();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    qint64 best = -1;
    qsizetype length = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const QString html = korvane::site::ConvertTextRtfToHTML(rtf);
        const qint64 ns = t.nsecsElapsed();
        length = html.size();
        if (best < 0 || ns < best)
            best = ns;
    }
    std::printf("%.3f %lld\n", best / 1e6, static_cast<long long>(length));
    return 0;
}
