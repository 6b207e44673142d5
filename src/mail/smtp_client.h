#pragma once

#include "mail/mail_fields.h"
#include "mail/mime_composer.h"
#include "mail/smtp_dialogue.h"
#include "mail/smtp_reply_reader.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>

namespace korvane::mail {

class TlsChannel;

// Sends one mail at a time over one TCP socket, without blocking the event
// loop: the connection, every reply and the mail data are handled as the
// socket reports them. The mail data is composed only as fast as the socket
// drains, so a large attachment never sits in memory. With STARTTLS or TLS
// the connection passes to a TlsChannel once the protection starts.
class SmtpClient : public QObject {
    Q_OBJECT
public:
    explicit SmtpClient(QObject* parent = nullptr);
    ~SmtpClient() override;

    // The longest wait for a reply (and for the connection, and for the
    // socket to take more of the mail data). 50 s unless set.
    void setReplyTimeout(int milliseconds) { m_replyTimeoutMs = milliseconds; }
    int replyTimeout() const { return m_replyTimeoutMs; }
    // How much composed mail data may wait in the socket's buffer (over TLS,
    // the size of each piece handed over at once).
    void setOutputLimit(qsizetype bytes) { m_outputLimit = bytes; }

    // The protection of the connection and the login for the next mails.
    // Without it (Security::None) the plain six-step dialogue runs.
    void setLogin(const SmtpLogin& login) { m_login = login; }
    const SmtpLogin& login() const { return m_login; }

    // Starts sending. `server` is the text of the form: a host name or dotted
    // address, optionally followed by ":PORT" (the default port follows the
    // security: 25, 587 or 465). Returns false (with a status already shown)
    // when nothing was started.
    bool send(const MailFields& fields, const QString& server);
    bool busy() const { return m_busy; }
    // Drops the connection without reporting anything (the form is closing).
    void cancel();

    const QString& status() const { return m_status; }
    // Mail data composed and handed to the socket so far in this mail.
    qint64 bytesComposed() const { return m_bytesComposed; }
    bool sent() const { return m_sent; }

    static const QString kSentStatus;   // "E-Mail was sent!"

signals:
    void statusChanged(const QString& status);
    // Everything the server sends, as received.
    void replyReceived(const QByteArray& text);
    void progressChanged(const korvane::mail::MimeComposer::Progress& progress);
    // The exchange is over; `sent` when the server accepted the mail.
    void finished(bool sent);

private:
    void setStatus(const QString& status);
    void resolved(const QHostAddress& address);
    void onConnected();
    void onReadyRead();
    void onBytesWritten();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onTimeout();
    void onEncrypted();
    void onTlsFailed(const QStringList& certificateErrors, const QString& detail);
    void onTlsError(int err, const QString& detail);
    void startTls(bool repliesPending);
    // Hands the connected socket over to TLS and starts the handshake.
    void beginTls();
    // The certificate authority file of the login, read and checked; false
    // (status shown) when it cannot be used.
    bool loadTrust();
    void handleReply(const SmtpReplyReader::Reply& reply);
    void writeLine(const QByteArray& line);
    void pumpMailData();
    void pumpTlsMailData();
    void reportProgressAndWait();
    // Mail data handed to the plain socket and not yet sent.
    qint64 pendingOutput() const;
    void fail(const QString& status);
    void finish(bool sent);
    // Stops the timer and the composer and drops the socket.
    void dropConnection();
    void armTimer();

    int m_replyTimeoutMs = 50000;
    qsizetype m_outputLimit = 256 * 1024;

    MailFields m_fields;
    QString m_serverText;
    QString m_host;
    quint16 m_port = 25;
    SmtpLogin m_login;
    QByteArray m_extraAuthorities;   // PEM text of the --ca-file authorities
    std::unique_ptr<SmtpDialogue> m_dialogue;
    std::unique_ptr<MimeComposer> m_composer;
    SmtpReplyReader m_reader;
    QPointer<QTcpSocket> m_socket;   // the connection until TLS starts
    QPointer<TlsChannel> m_tls;      // and from then on
    QByteArray m_chunk;              // composed mail data on its way to TLS
    QTimer m_timer;
    int m_lookupId = -1;

    bool m_busy = false;
    bool m_connected = false;
    bool m_sendingData = false;
    bool m_sent = false;
    bool m_progressDirty = false;
    bool m_repliesPending = false;   // more replies of the same receive follow
    qint64 m_bytesComposed = 0;
    QString m_status;
};

} // namespace korvane::mail

Q_DECLARE_METATYPE(korvane::mail::MimeComposer::Progress)
