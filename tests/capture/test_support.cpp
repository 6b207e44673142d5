/*
 * Helpers shared by the capture tests: an application object made on first use, a wait that keeps
 * the event loop running, and small readers for files and JPEG sizes.
 */
#include "test_support.h"

#include "imaging/jpeg_writer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#ifdef KORVANE_TEST_WIDGETS
#include <QApplication>
using TestApp = QApplication;
#else
#include <QGuiApplication>
using TestApp = QGuiApplication;
#endif

namespace korvane::capture::test {

void ensure_app()
{
    // Qt needs argc and argv to stay valid as long as the application lives, so they are static.
    static int argc = 1;
    static char name[] = "capture_tests";
    static char* argv[] = {name, nullptr};
    // The static initializer runs once. When an application already exists, none is created.
    static TestApp* app = QCoreApplication::instance() ? nullptr : new TestApp(argc, argv);
    (void)app;
}

bool wait_until(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    // The predicate is tested before each timeout check, so a condition that already holds returns
    // true even with ms of 0.
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        // Events are processed for up to 20 ms, then a 5 ms sleep keeps the poll from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

QSize jpeg_size(const QByteArray& jpeg)
{
    const auto p = imaging::decode_jpeg(jpeg);
    // Data that does not decode gives an invalid QSize.
    return p ? QSize(p->Width(), p->Height()) : QSize();
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array, so comparisons against expected bytes
    // fail instead of erroring.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace korvane::capture::test
