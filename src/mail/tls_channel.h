#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QSocketNotifier;

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace korvane::mail {

// The client side of TLS on a connected TCP socket, with OpenSSL working
// straight on the descriptor and the event loop telling when it can read or
// write. Mail data goes from the composer's buffer through one encryption
// into the kernel: no further copies, and no buffer that grows with the mail.
//
// The peer is checked as strictly as a browser would: TLS 1.2 or later, a
// chain up to the system's store or to the given authorities, and the name
// the user typed (a host name, or an address) on the certificate. A refused
// certificate ends the handshake; nothing of ours has been sent by then.
class TlsChannel : public QObject {
    Q_OBJECT
public:
    explicit TlsChannel(QObject* parent = nullptr);
    ~TlsChannel() override;

    // Whether the TLS library could be loaded (it is, on the first call);
    // `why` tells what is missing when it could not.
    static bool available(QString* why = nullptr);

    // How many PEM certificates `pem` holds (0 when none can be read).
    static int pemCertificateCount(const QByteArray& pem);

    // Takes `fd` (a connected, non-blocking TCP socket; closed by this object)
    // and starts the handshake for `host`, trusting the system's store and the
    // PEM certificates of `extraAuthorities`. False (with `error`) when TLS
    // cannot even be set up; the outcome is otherwise signalled.
    bool start(int fd, const QString& host, const QByteArray& extraAuthorities, QString* error);

    bool isOpen() const { return m_ssl != nullptr; }
    bool isEncrypted() const { return m_encrypted; }
    // Queues `data` for the peer, sending at once what the socket takes.
    void write(const char* data, qsizetype size);
    void write(const QByteArray& data) { write(data.constData(), data.size()); }
    // Data taken by write() and not yet handed to the kernel.
    qsizetype bytesToWrite() const { return m_out.size() - m_outPos; }
    // Asks for bytesWritten() once the socket can take more (even when
    // nothing is queued): the sender's cue to compose the next piece.
    void notifyWhenWritable();
    QByteArray readAll();
    // Sends the closing alert and the end of the stream; the peer's close
    // follows as disconnected().
    void disconnectFromHost();
    // Drops the connection at once, without signals.
    void abort();

signals:
    void encrypted();
    // The handshake failed: the reasons of a refused certificate, or
    // (when there is none) what the TLS library said.
    void handshakeFailed(const QStringList& certificateErrors, const QString& detail);
    void readyRead();
    // Everything queued has been handed to the kernel.
    void bytesWritten();
    // The peer closed the connection (or reset it).
    void disconnected();
    // Sending or receiving failed; `err` is the errno value when one is known.
    void errorOccurred(int err, const QString& detail);

private:
    static int verifyCallback(int ok, X509_STORE_CTX* store);
    void onReadable();
    void onWritable();
    void handshake();
    // Sends from the queue; false when the connection failed (already signalled).
    bool flush();
    // Handles an OpenSSL failure of `result`: true when it only means "wait".
    bool waitOrFail(int result, bool reading);
    void watch(bool read, bool write);
    void closeNow();

    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    bool m_encrypted = false;
    bool m_wantWritableCue = false;
    bool m_owesBytesWritten = false;   // data was queued: bytesWritten() once it is out
    bool m_peerClosed = false;
    bool m_closeWhenFlushed = false;
    QStringList m_certificateErrors;
    QByteArray m_out;   // queued plain text; its allocation is kept between pieces
    qsizetype m_outPos = 0;
    QByteArray m_in;
};

} // namespace korvane::mail
