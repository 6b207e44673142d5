#pragma once

#include "publish/hosts.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QNetworkAccessManager;

namespace korvane::imaging {
class Snapshots;
}

namespace korvane::publish {

inline constexpr auto kUploadScript = "/CDROM/webcams/upload_POST_simple.asp";
inline constexpr auto kUploadFolder = "\\CDROM\\webcams\\webcams_upload\\";
// The interval grows to the time an upload took, but never to this.
inline constexpr int kUploadIntervalCeilingMs = 5000;

// One form field as "name@@value"; the value is raw bytes.
QByteArray upload_field(const char* name, const QByteArray& value);

// The urlencoded body of an upload: "name=value" pairs joined by "&", every
// value as upper-case hexadecimal (two digits a byte) unless it already
// starts with "FFD8F" (a picture in hexadecimal), blanks as "%20".
QByteArray encode_upload_body(const QList<QByteArray>& fields);

// The upload script's answer "...fichier cree...:<a>:<b>..." with a == b
// means the picture was stored.
bool upload_reply_ok(const QString& reply);

// The placeholder sent when there is no picture: the small one for a camera
// narrower than 320, the big one otherwise (and when the webcam is off).
QByteArray placeholder_hex(int imageWidth);

// The upload timer of the server (`Timer2`): while a login is set, every tick
// takes a snapshot reduced to 320 x 240 into "qeltaHTTP.jpg" and posts it to
// the upload script, or posts the placeholder when no snapshot can be taken.
// The timer stays off from the start of a tick to the end of its post, and
// its interval grows to the time a tick took while that stays below 5 s.
class UploadTimer : public QObject {
    Q_OBJECT
public:
    UploadTimer(imaging::Snapshots& snapshots, QNetworkAccessManager& network, Hosts hosts,
                QObject* parent = nullptr);

    void setHosts(Hosts hosts) { m_hosts = std::move(hosts); }
    // Runs from creation, like the server's own timer; tests may stop it.
    QTimer& Timer2() { return m_timer; }

    // Posts `localFile` (the placeholder when it is empty or missing) as
    // `remoteName` in `remotePath`; `done` gets the outcome.
    void transfertHTTP(const QString& remoteName, const QString& localFile, const QString& remotePath,
                       std::function<void(bool)> done);
    // Posts the form fields to the upload script; the outcome is also kept
    // in LastUploadOK.
    void POST_de_donnees(const QList<QByteArray>& fields, std::function<void(bool)> done);

    bool LastUploadOK = false;
    bool LastSnapshotOK = false;

    // The request limit; tests shorten it.
    int requestLimitMs = 100'000;

signals:
    // A post ended (after its outcome is stored).
    void posted(bool ok);
    // A tick ended, the timer running again with `intervalMs`.
    void tickDone(int intervalMs);

private:
    void tick();
    void endTick();

    imaging::Snapshots& m_snapshots;
    QNetworkAccessManager& m_network;
    Hosts m_hosts;
    QTimer m_timer;
    QElapsedTimer m_t0;
    bool m_timed = false;
};

} // namespace korvane::publish
