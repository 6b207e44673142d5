#include "directory/list_download.h"

#include "core/program_state.h"

#include <QNetworkReply>
#include <QPointer>

namespace korvane::directory {

namespace {
// Both directory windows may download at once; the flag stays set until the
// last of them ends.
int g_busy = 0;

void hold()
{
    ++g_busy;
    core::state().DirectoryBusy = true;
}

void release()
{
    if (g_busy > 0)
        --g_busy;
    core::state().DirectoryBusy = g_busy > 0;
}
} // namespace

int busy_downloads()
{
    return g_busy;
}

ListDownload::ListDownload(QObject* parent)
    : QObject(parent)
{
}

ListDownload::~ListDownload()
{
    cancel();
}

void ListDownload::start(const QString& url)
{
    cancel();
    m_url = url;
    m_attempt = 0;
    m_running = true;
    hold();
    next();
}

void ListDownload::cancel()
{
    if (!m_running)
        return;
    m_running = false;
    ++m_generation;
    // The request under way would otherwise hold a connection for up to its
    // whole time limit.
    for (QNetworkReply* reply : m_network.findChildren<QNetworkReply*>())
        reply->abort();
    release();
}

void ListDownload::next()
{
    ++m_attempt;
    core::state().DirectoryBusy = true;
    if (beforeAttempt)
        beforeAttempt();
    emit attemptStarted(m_attempt);
    QPointer<ListDownload> self(this);
    const quint64 generation = m_generation;
    publish::HttpGetText(m_network, m_url, [self, generation](std::optional<QString> text) {
        if (!self || !self->m_running || self->m_generation != generation)
            return;
        if (text && !text->isEmpty()) {
            self->m_running = false;
            release();
            emit self->finished(*text);
            return;
        }
        if (self->m_attempt >= kAttempts) {
            self->m_running = false;
            release();
            emit self->finished(QString());
            return;
        }
        self->next();
    }, requestLimitMs);
}

} // namespace korvane::directory
