/*
 * Posts the user's picture to the community service's upload script on a timer that adjusts
 * itself. Each tick takes a snapshot and chooses whether to post it, a placeholder or nothing. The
 * post goes out as a form whose values are hex text, and upload_reply_ok judges the answer. The
 * timer stays stopped from the start of a tick until endTick, so ticks never overlap.
 */
#include "publish/upload_timer.h"

#include "publish/http_text.h"
#include "publish/placeholders.h"

#include "core/program_state.h"
#include "core/text.h"
#include "imaging/snapshots.h"

#include <QFile>
#include <QPointer>

namespace korvane::publish {

QByteArray upload_field(const char* name, const QByteArray& value)
{
    return QByteArray(name) + "@@" + value;
}

QByteArray encode_upload_body(const QList<QByteArray>& fields)
{
    QByteArray body;
    for (const QByteArray& field : fields) {
        // Fields split at their first "@@"; those without one are skipped. Example: {"x@@ab"}
        // gives "x=6162", with values hex-encoded in upper case.
        const qsizetype at = field.indexOf("@@");
        if (at < 0)
            continue;
        const QByteArray name = field.left(at);
        const QByteArray value = field.mid(at + 2);
        body += '&';
        body += name;
        body += '=';
        // Text that already begins like the placeholder hex ("FFD8F", any case) is sent unchanged,
        // so it is not encoded twice.
        if (value.left(5).compare("FFD8F", Qt::CaseInsensitive) == 0)
            body += value;
        else
            body += value.toHex().toUpper();
    }
    body.remove(0, 1);
    body.replace(" ", "%20");
    return body;
}

bool upload_reply_ok(const QString& reply)
{
    const QStringList parts = reply.split(u':');
    if (parts.size() < 3)
        return false;
    // The answer needs at least three ':'-separated fields: a first one holding the phrase in the
    // code, in any case, and equal second and third fields. So "...:1234:1234" passes and
    // "...:1234:99" fails.
    return (parts.at(0) + u' ').contains(QLatin1String("fichier cree"), Qt::CaseInsensitive)
        && parts.at(1) == parts.at(2);
}

QByteArray placeholder_hex(int imageWidth)
{
    // A width of 0 or at least 320 takes the large picture; 176 takes the small one.
    return QByteArray(imageWidth == 0 || imageWidth >= 320 ? kPlaceholder320 : kPlaceholder160);
}

UploadTimer::UploadTimer(imaging::Snapshots& snapshots, QNetworkAccessManager& network, Hosts hosts,
                         QObject* parent)
    : QObject(parent), m_snapshots(snapshots), m_network(network), m_hosts(std::move(hosts))
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &UploadTimer::tick);
    m_timer.start();
}

void UploadTimer::transfertHTTP(const QString& remoteName, const QString& localFile, const QString& remotePath,
                                std::function<void(bool)> done)
{
    QByteArray content;
    bool haveFile = false;
    if (!localFile.isEmpty()) {
        QFile file(localFile);
        if (file.open(QIODevice::ReadOnly)) {
            content = file.readAll();
            haveFile = true;
        }
    }
    if (!haveFile)
        content = placeholder_hex(core::state().ImageWidth);
    POST_de_donnees({upload_field("contenu", content), upload_field("remotepath", core::to_ansi(remotePath)),
                     upload_field("remotefilename", core::to_ansi(remoteName))},
                    std::move(done));
}

void UploadTimer::POST_de_donnees(const QList<QByteArray>& fields, std::function<void(bool)> done)
{
    const QString url = base_url(m_hosts.upload) + QLatin1String(kUploadScript);
    QPointer<UploadTimer> self(this);
    HttpPostForm(
        m_network, url, encode_upload_body(fields),
        [self, done = std::move(done)](std::optional<QString> reply) {
            // `done` runs even after this object is gone; LastUploadOK and posted are updated only
            // while it lives.
            const bool ok = reply && upload_reply_ok(*reply);
            if (self) {
                self->LastUploadOK = ok;
                emit self->posted(ok);
            }
            if (done)
                done(ok);
        },
        requestLimitMs);
}

void UploadTimer::tick()
{
    m_timer.stop();
    const QString login = core::state().UserLogin;
    // Skipped ticks leave m_timed false, so they do not change the interval.
    if (login.isEmpty() || m_snapshots.SnapshotBusy()) {
        m_timed = false;
        endTick();
        return;
    }
    m_timed = true;
    m_t0.start();

    // The flag covers the snapshot itself; the timer being off keeps a
    // second tick from starting while the post is under way, and the live
    // image stays fresh during a slow upload.
    m_snapshots.setSnapshotBusy(true);
    QString path = m_snapshots.home() + QStringLiteral("/qeltaHTTP.jpg");
    const bool snapshotOK = m_snapshots.SaveJPEGviaClipBoard(path);
    m_snapshots.setSnapshotBusy(false);
    // When the snapshot starts or stops working, LastUploadOK is cleared so that the new kind of
    // picture is posted on this tick.
    if (snapshotOK != LastSnapshotOK) {
        LastUploadOK = false;
        LastSnapshotOK = snapshotOK;
    }

    const QString remoteName = login + QStringLiteral(".jpg");
    const QString remotePath = QLatin1String(kUploadFolder);
    QPointer<UploadTimer> self(this);
    // With no snapshot, the placeholder is posted unless the last post succeeded. A snapshot is
    // posted every tick while MainWindowState is other than 1; with state 1 it is posted only
    // until a post succeeds.
    if (!snapshotOK) {
        if (!LastUploadOK) {
            transfertHTTP(remoteName, QString(), remotePath, [self](bool) {
                if (self)
                    self->endTick();
            });
            return;
        }
    } else if (core::state().MainWindowState != 1) {
        // A visible program shows a live picture: post every tick.
        transfertHTTP(remoteName, path, remotePath, [self](bool) {
            if (!self)
                return;
            // Cleared so that once MainWindowState becomes 1, the next tick still posts once.
            self->LastUploadOK = false;
            self->endTick();
        });
        return;
    } else if (!LastUploadOK) {
        transfertHTTP(remoteName, path, remotePath, [self](bool) {
            if (self)
                self->endTick();
        });
        return;
    }
    endTick();
}

void UploadTimer::endTick()
{
    if (m_timed) {
        const qint64 d = m_t0.elapsed();
        // The interval only grows. From 1000 ms, a tick of 2500 ms sets 2500, while a tick of 800
        // ms changes nothing, nor does one at or above kUploadIntervalCeilingMs.
        if (d > m_timer.interval() && d < kUploadIntervalCeilingMs)
            m_timer.setInterval(int(d));
    }
    m_timer.start();
    emit tickDone(m_timer.interval());
}

} // namespace korvane::publish
