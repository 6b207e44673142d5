/*
 * Runs a whole-site build on a worker thread created on demand: it counts the folders first, then
 * builds with a SiteGenerator whose per-folder callback posts progress back. Every report is
 * queued to this object, so its receivers see counted, then one folderBuilt per folder, then
 * finished. The last queued call joins and deletes the thread before emitting finished, which
 * clears running() and lets start() begin a new build.
 */
#include "site/site_build_job.h"

#include <QDirIterator>
#include <QFileInfo>

namespace korvane::site {

int count_site_folders(const QString& rootFolder)
{
    if (!QFileInfo(rootFolder).isDir())
        return 0;
    // Starts at 1 for the root, since the iterator yields only its descendants: a root with two
    // subfolders and one grandchild gives 4.
    int folders = 1;
    QDirIterator it(rootFolder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++folders;
    }
    return folders;
}

SiteBuildJob::SiteBuildJob(QString rootFolder, QObject* parent)
    : QObject(parent)
    , m_root(std::move(rootFolder))
{
}

SiteBuildJob::~SiteBuildJob()
{
    if (m_thread) {
        // The worker calls run() on this object, so it is joined before the object goes away.
        m_thread->wait();
        delete m_thread;
    }
}

bool SiteBuildJob::start()
{
    if (m_thread)
        return false;
    m_thread = QThread::create([this] { run(); });
    m_thread->setObjectName(QStringLiteral("site build"));
    m_thread->start(QThread::LowPriority);
    return true;
}

void SiteBuildJob::run()
{
    // Runs on the worker. Reports are posted to this object, whose thread
    // delivers them in the order they were posted.
    const int total = count_site_folders(m_root);
    QMetaObject::invokeMethod(this, [this, total] { emit counted(total); }, Qt::QueuedConnection);

    SiteGenerator generator(m_root);
    int done = 0;
    // `done` lives on the worker's stack; each report captures its current value (n = done), so
    // the queued emission carries the number it had when posted.
    generator.onFolder = [this, &done](const QString& key, const QString& text) {
        ++done;
        QMetaObject::invokeMethod(
            this, [this, key, text, n = done] { emit folderBuilt(key, text, n); }, Qt::QueuedConnection);
    };
    const BuildReport report = generator.build_site();
    QMetaObject::invokeMethod(
        this,
        [this, report] {
            // The worker has returned by the time its last report arrives.
            if (m_thread) {
                m_thread->wait();
                delete m_thread;
                // Clearing the pointer makes running() false and leaves the destructor nothing to
                // join.
                m_thread = nullptr;
            }
            emit finished(report);
        },
        Qt::QueuedConnection);
}

} // namespace korvane::site
