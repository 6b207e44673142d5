// The library work of one live-image answer, in a loop: a 640 x 480 frame of
// the test pattern resampled to 320 x 240 and encoded by TurboJPEG. Prints
// the rate, so the server's rate can be set beside it.
//
//   live_loop [seconds=10] [quality=60]      the bare library work
//   live_loop SECONDS live HOME              the whole live-image function
//                                            (frame source, file write)

#include "capture/capture_controller.h"
#include "capture/frame_source.h"
#include "imaging/c_dib_section.h"
#include "imaging/jpeg_writer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>

using namespace korvane;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const bool live = argc > 3 && qstrcmp(argv[2], "live") == 0;
    const int quality = argc > 2 && !live ? std::atoi(argv[2]) : 60;

    if (live) {
        capture::CaptureController controller(QString::fromLocal8Bit(argv[3]), QStringLiteral("test"));
        controller.start();
        const QString path = QString::fromLocal8Bit(argv[3]) + QStringLiteral("/qelta.jpg");
        QElapsedTimer wait;
        wait.start();
        while (!controller.liveImage(path) && wait.elapsed() < 5000)
            QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        long count = 0;
        qint64 bytes = 0;
        while (clock.elapsed() < qint64(seconds * 1000)) {
            // The server's event loop runs between answers; so does ours.
            QCoreApplication::processEvents();
            const auto jpeg = controller.liveImage(path);
            bytes += jpeg ? jpeg->size() : 0;
            ++count;
        }
        std::printf("%.1f %ld %lld\n", count / (clock.elapsed() / 1000.0), count,
                    static_cast<long long>(bytes / std::max(1L, count)));
        return 0;
    }

    capture::FrameSource source;
    if (!source.open(capture::CaptureDevice::testPattern())) {
        std::fprintf(stderr, "test pattern: %s\n", qPrintable(source.lastError()));
        return 1;
    }
    std::optional<imaging::Frame> frame;
    QElapsedTimer wait;
    wait.start();
    while (!frame && wait.elapsed() < 5000) {
        QCoreApplication::processEvents();
        frame = source.grab();
        if (!frame)
            QThread::msleep(10);
    }
    if (!frame) {
        std::fprintf(stderr, "no frame from the test pattern\n");
        return 1;
    }
    imaging::cDIBSection picture;
    picture.CreateFromFrame(*frame);
    source.close();

    QElapsedTimer clock;
    clock.start();
    long count = 0;
    qint64 bytes = 0;
    while (clock.elapsed() < qint64(seconds * 1000)) {
        const auto reduced = picture.Resample(240, 320);
        const auto jpeg = imaging::encode_jpeg(*reduced, quality);
        bytes += jpeg ? jpeg->size() : 0;
        ++count;
    }
    const double rate = count / (clock.elapsed() / 1000.0);
    std::printf("%.1f %ld %lld\n", rate, count, static_cast<long long>(bytes / std::max(1L, count)));
    return 0;
}
