#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace korvane::publish {

// One FTP login: libcurl keeps its control connection open between puts.
class FtpHandle;

// The server's FTP upload: a connection made with a login, and puts that, when
// they fail, are tried once more over an anonymous login on the upload host.
// Transfers run inside the event loop (libcurl's multi interface); nothing
// waits on the thread.
class FtpUploader : public QObject {
    Q_OBJECT
public:
    // `uploadHost` is "host[:port]" of the anonymous fallback (port 21 when
    // none is given).
    explicit FtpUploader(QString uploadHost, QObject* parent = nullptr);
    ~FtpUploader() override;

    // Makes (and keeps) the connection for `server` ("host[:port]") with the
    // login. The login itself happens with the first put.
    FtpHandle* FTP_Create_Hopen(const QString& server, const QString& user, const QString& password);
    FtpHandle* FtpConnection() const { return m_connection.get(); }

    // Puts `localFile` as `remoteName` into `remoteFolder` ("" for the login
    // folder; backslashes count as slashes). A failed put is retried once
    // over an anonymous connection to the upload host, which then stays the
    // connection. `done` gets the final outcome. A call while a transfer
    // runs is refused (false).
    void transfertFTP(const QString& remoteName, const QString& localFile, const QString& remoteFolder,
                      std::function<void(bool ok)> done = {});
    bool busy() const { return m_job != nullptr; }

    // The error text of the last failed put ("" after a success).
    QString lastError() const { return m_lastError; }

    // Connection and stall limits in seconds; tests shorten them.
    long connectTimeoutS = 30;
    long stallTimeoutS = 60;

    static constexpr auto kAnonymousPassword = "korvane@";

signals:
    void transferDone(bool ok);

private:
    struct Job;
    FtpHandle* open(const QString& server, const QString& user, const QString& password);
    bool startPut();
    void poll();
    void finishPut(bool ok, const QString& error);

    QString m_uploadHost;
    std::unique_ptr<FtpHandle> m_connection;
    std::unique_ptr<Job> m_job;
    void* m_multi = nullptr;
    QTimer m_poll;
    QString m_lastError;
};

// "ftp://host[:port]/folder/name" with each path segment percent-encoded; a
// folder that starts with a slash is taken from the server's root.
QByteArray ftp_url(const QString& server, const QString& remoteFolder, const QString& remoteName);

} // namespace korvane::publish
