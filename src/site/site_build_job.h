#pragma once

#include "site/site_generator.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

namespace korvane::site {

// The whole-site build run off the event thread: the folder walk, the
// catalogs and the options files are file work that may take seconds on a
// large site or a slow disk, and the window and the web server must keep
// answering meanwhile. The worker has its own generator and touches nothing
// but files; everything it reports reaches the receiver on the thread that
// started the job, in order.
class SiteBuildJob : public QObject
{
    Q_OBJECT
public:
    explicit SiteBuildJob(QString rootFolder, QObject* parent = nullptr);
    // Waits for a running build: its files are replaced whole, so stopping
    // half way would be safe, but the walk cannot be interrupted.
    ~SiteBuildJob() override;

    // Starts the build; false when one is already running.
    bool start();
    bool running() const { return m_thread != nullptr; }

signals:
    // The number of page folders the build is going to walk (root included),
    // known before the first folder is reported.
    void counted(int folders);
    // A page folder reached by the walk; `done` counts them from 1.
    void folderBuilt(const QString& key, const QString& text, int done);
    void finished(const korvane::site::BuildReport& report);

private:
    void run();

    QString m_root;
    QThread* m_thread = nullptr;
};

// Page folders under a site root, the root included (symbolic links are not
// followed), as a whole-site build would walk them.
int count_site_folders(const QString& rootFolder);

} // namespace korvane::site
