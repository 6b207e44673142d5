#include "mail/smtp_client.h"

#include "mail/mail_headers.h"
#include "mail/net_helpers.h"
#include "mail/tls_channel.h"
#include "mail/wsa_errors.h"

#include <QFileInfo>
#include <QHostInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace korvane::mail {

const QString SmtpClient::kSentStatus = QStringLiteral("E-Mail was sent!");

namespace {
// Composed mail data handed to the socket at a time.
constexpr qsizetype kChunk = 64 * 1024;
// Over TLS the pieces (the output limit, 256 KiB unless set) go straight
// into records and the kernel, so they can be large: fewer rounds, and the
// one buffer is reused for the whole mail.
// Pieces composed in one turn of the event loop before it gets its turn.
constexpr int kTlsChunksPerTurn = 8;
const QString kTlsFailed = QStringLiteral("TLS handshake failed (nothing was sent): ");

const QString& kUnexpected = SmtpDialogue::kUnexpected;
// A certificate authority file is a few certificates, not a disk image.
constexpr qint64 kMaxCaFileBytes = 4 * 1024 * 1024;
const QString kTimedOut = QStringLiteral("SMTP service error, timed out while waiting for response");
} // namespace

SmtpClient::SmtpClient(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<MimeComposer::Progress>();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SmtpClient::onTimeout);
}

SmtpClient::~SmtpClient()
{
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    if (m_tls) {
        m_tls->disconnect(this);
        m_tls->abort();
    }
}

void SmtpClient::setStatus(const QString& status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged(status);
}

void SmtpClient::armTimer()
{
    m_timer.start(m_replyTimeoutMs);
}

bool SmtpClient::send(const MailFields& fields, const QString& server)
{
    if (m_busy)
        return false;
    m_fields = fields;
    stamp_mail(m_fields);
    if (m_fields.attachments.isEmpty())
        m_fields.hasAttachments = false;
    m_serverText = server.trimmed();
    m_sent = false;
    m_connected = false;
    m_sendingData = false;
    m_bytesComposed = 0;
    m_status.clear();
    if (!recipient_is_valid(m_fields.to)) {
        setStatus(QStringLiteral("To: Is not correct!"));
        return false;
    }
    // An attachment that cannot be read is found before anything is sent,
    // rather than half-way through the mail.
    if (m_fields.hasAttachments) {
        for (const QString& path : std::as_const(m_fields.attachments)) {
            QFile probe(path);
            if (!QFileInfo(path).isFile() || !probe.open(QIODevice::ReadOnly)) {
                setStatus(QStringLiteral("Cannot read attachment: ") + path);
                return false;
            }
        }
    }
    const auto address = parse_server_text(m_serverText, default_port(m_login.security));
    if (!address) {
        setStatus(QStringLiteral("Unknown Host: ") + m_serverText);
        return false;
    }
    if (m_login.security != Security::None && !loadTrust())
        return false;
    m_host = address->host;
    m_port = address->port;
    m_busy = true;
    if (const auto dotted = parse_dotted_address(address->host)) {
        resolved(QHostAddress(qFromBigEndian(*dotted)));
        return true;
    }
    armTimer();
    m_lookupId = QHostInfo::lookupHost(address->host, this, [this](const QHostInfo& info) {
        m_lookupId = -1;
        if (!m_busy)
            return;
        QHostAddress found;
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                found = a;
                break;
            }
        }
        if (found.isNull() && !info.addresses().isEmpty())
            found = info.addresses().constFirst();
        if (info.error() != QHostInfo::NoError || found.isNull()) {
            fail(QStringLiteral("Unknown Host: ") + m_serverText);
            return;
        }
        resolved(found);
    });
    return true;
}

bool SmtpClient::loadTrust()
{
    // The system's store, and beside it the authority of a self-hosted
    // server when one is named (TlsChannel trusts both).
    m_extraAuthorities.clear();
    // The TLS library is loaded here, for the first mail that needs it;
    // without it nothing is sent.
    QString missing;
    if (!TlsChannel::available(&missing)) {
        setStatus(QStringLiteral("TLS is not available: ") + missing);
        return false;
    }
    const QString caFile = m_login.caFile.trimmed();
    if (caFile.isEmpty())
        return true;
    QFile file(caFile);
    if (!QFileInfo(caFile).isFile() || QFileInfo(caFile).size() > kMaxCaFileBytes || !file.open(QIODevice::ReadOnly)) {
        setStatus(QStringLiteral("Cannot read the certificate authority file: ") + caFile);
        return false;
    }
    const QByteArray pem = file.readAll();
    if (TlsChannel::pemCertificateCount(pem) == 0) {
        setStatus(QStringLiteral("No PEM certificate in the certificate authority file: ") + caFile);
        return false;
    }
    m_extraAuthorities = pem;
    return true;
}

void SmtpClient::resolved(const QHostAddress& address)
{
    // Every connection starts in clear; TLS takes it over when it starts
    // (at once on the TLS port, after the server agrees to STARTTLS).
    auto* socket = new QTcpSocket(this);
    m_socket = socket;
    m_reader.reset();
    m_dialogue = std::make_unique<SmtpDialogue>(m_fields.from, m_fields.to, m_login);
    connect(socket, &QTcpSocket::connected, this, &SmtpClient::onConnected);
    connect(socket, &QTcpSocket::readyRead, this, &SmtpClient::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &SmtpClient::onBytesWritten);
    connect(socket, &QTcpSocket::errorOccurred, this, &SmtpClient::onSocketError);
    connect(socket, &QTcpSocket::disconnected, this, &SmtpClient::onDisconnected);
    armTimer();
    socket->connectToHost(address, m_port);
}

void SmtpClient::onConnected()
{
    m_connected = true;
    setStatus(QStringLiteral("Connected to ") + m_serverText);
    armTimer();
    // With implicit TLS the server speaks once the handshake is done.
    if (m_login.security == Security::Tls)
        beginTls();
    else
        m_dialogue->start();
}

void SmtpClient::beginTls()
{
    // The descriptor is taken over by a copy; closing Qt's socket then
    // leaves the connection itself open, now in TlsChannel's hands.
    const int fd = m_socket ? ::fcntl(int(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        fail(kTlsFailed + QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
    auto* tls = new TlsChannel(this);
    m_tls = tls;
    connect(tls, &TlsChannel::encrypted, this, &SmtpClient::onEncrypted);
    connect(tls, &TlsChannel::handshakeFailed, this, &SmtpClient::onTlsFailed);
    connect(tls, &TlsChannel::readyRead, this, &SmtpClient::onReadyRead);
    connect(tls, &TlsChannel::bytesWritten, this, &SmtpClient::onBytesWritten);
    connect(tls, &TlsChannel::disconnected, this, &SmtpClient::onDisconnected);
    connect(tls, &TlsChannel::errorOccurred, this, &SmtpClient::onTlsError);
    armTimer();
    QString error;
    if (!tls->start(fd, m_host, m_extraAuthorities, &error))
        fail(kTlsFailed + error);
}

void SmtpClient::onTlsFailed(const QStringList& certificateErrors, const QString& detail)
{
    if (!m_busy)
        return;
    // Nothing of the mail and no password has gone out: the login and
    // MAIL FROM only follow a handshake that succeeded.
    if (!certificateErrors.isEmpty())
        fail(QStringLiteral("The server's certificate was refused (nothing was sent): ") + certificateErrors.join(QStringLiteral("; ")));
    else
        fail(kTlsFailed + detail);
}

void SmtpClient::onTlsError(int err, const QString& detail)
{
    if (!m_busy)
        return;
    if (m_sent) {
        finish(true);
        return;
    }
    const int code = wsa_code_for_errno(err);
    // A failure of TLS itself (an alert, a record that does not decrypt)
    // has no system error: what OpenSSL says of it is the reason.
    if (code == 0 && !detail.isEmpty()) {
        fail(QStringLiteral("Cannot Send Request.\r\n") + detail);
        return;
    }
    fail(QStringLiteral("Cannot Send Request.\r\n") + QString::number(code) + GetWSAErrorString(code));
}

void SmtpClient::onEncrypted()
{
    if (!m_busy || !m_dialogue)
        return;
    armTimer();
    if (m_login.security == Security::Tls) {
        m_dialogue->start();
        return;
    }
    if (m_dialogue->onTlsReady() == SmtpDialogue::Action::SendLine)
        writeLine(m_dialogue->line());
}

void SmtpClient::startTls(bool repliesPending)
{
    // RFC 3207 section 5: anything the server sent after agreeing was sent
    // before the protection and may be an attacker's; refuse it.
    if (!m_socket || repliesPending || m_reader.hasPartialReply() || m_socket->bytesAvailable() > 0) {
        fail(QStringLiteral("The server sent more than its reply to STARTTLS; nothing was sent."));
        return;
    }
    m_reader.reset();
    beginTls();
}

void SmtpClient::onReadyRead()
{
    if (!m_busy || (!m_socket && !m_tls))
        return;
    const QByteArray data = m_tls ? m_tls->readAll() : m_socket->readAll();
    if (data.isEmpty())
        return;
    emit replyReceived(data);
    if (!m_busy)
        return;
    if (!m_reader.feed(data)) {
        fail(kUnexpected);
        return;
    }
    const auto replies = m_reader.takeReplies();
    for (qsizetype i = 0; i < replies.size(); ++i) {
        if (!m_busy)
            return;
        m_repliesPending = i + 1 < replies.size();
        handleReply(replies.at(i));
    }
}

void SmtpClient::handleReply(const SmtpReplyReader::Reply& reply)
{
    // A reply while the mail data is still going out answers nothing we
    // sent; the server gives up on the mail (a size limit, say).
    if (m_sendingData) {
        fail(kUnexpected);
        return;
    }
    switch (m_dialogue->onReply(reply.code, reply.text)) {
    case SmtpDialogue::Action::StartTls:
        startTls(m_repliesPending);
        break;
    case SmtpDialogue::Action::SendLine:
        writeLine(m_dialogue->line());
        armTimer();
        break;
    case SmtpDialogue::Action::SendMailData:
        m_composer = std::make_unique<MimeComposer>(m_fields);
        m_composer->setProgressCallback([this](const MimeComposer::Progress&) { m_progressDirty = true; });
        m_sendingData = true;
        armTimer();
        pumpMailData();
        break;
    case SmtpDialogue::Action::Sent: {
        writeLine(m_dialogue->line());
        m_sent = true;
        m_composer.reset();
        MimeComposer::Progress full;
        full.percent = 100;
        emit progressChanged(full);
        setStatus(kSentStatus);
        // The reply to QUIT only goes to the log; the exchange is over
        // when the server closes or the time limit passes.
        armTimer();
        break;
    }
    case SmtpDialogue::Action::Unexpected:
        fail(m_dialogue->failure());
        break;
    case SmtpDialogue::Action::Ignore:
        if (m_sent && m_tls)
            m_tls->disconnectFromHost();
        else if (m_sent && m_socket)
            m_socket->disconnectFromHost();
        break;
    }
}

void SmtpClient::writeLine(const QByteArray& line)
{
    if (m_tls)
        m_tls->write(line);
    else if (m_socket)
        m_socket->write(line);
}

void SmtpClient::pumpMailData()
{
    if (m_tls) {
        pumpTlsMailData();
        return;
    }
    if (!m_sendingData || !m_composer || !m_socket)
        return;
    QByteArray chunk;
    while (m_sendingData && pendingOutput() < m_outputLimit) {
        chunk.resize(0);
        chunk.reserve(kChunk + 4096);
        const MimeComposer::Status status = m_composer->produce(chunk, kChunk);
        if (status == MimeComposer::Status::ReadError) {
            // The end-of-data line is never sent, so the server drops the
            // half-sent mail with the connection.
            fail(QStringLiteral("Cannot read attachment: ") + m_composer->failedPath());
            return;
        }
        if (!chunk.isEmpty() && m_socket->write(chunk) != chunk.size()) {
            const int code = wsa_code_for(m_socket->error());
            fail(QStringLiteral("Cannot Send Request.\r\n") + QString::number(code) + GetWSAErrorString(code));
            return;
        }
        m_bytesComposed += chunk.size();
        if (status == MimeComposer::Status::Done)
            m_sendingData = false;
    }
    reportProgressAndWait();
}

// Tells the progress made by the pieces just sent, then waits for the
// socket or the timeout.
void SmtpClient::reportProgressAndWait()
{
    if (m_progressDirty) {
        m_progressDirty = false;
        emit progressChanged(m_composer->progress());
        setStatus(MimeComposer::progressStatus(m_composer->progress()));
    }
    armTimer();
}

void SmtpClient::pumpTlsMailData()
{
    if (!m_sendingData || !m_composer || !m_tls)
        return;
    // A piece goes on only once the socket took the last one whole: what
    // waits is never more than one piece, and memory stays flat. The event
    // loop gets its turn every few pieces even when the socket keeps up.
    m_chunk.reserve(m_outputLimit + 4096);
    for (int pieces = 0; m_sendingData && m_tls->isOpen() && m_tls->bytesToWrite() == 0; ++pieces) {
        if (pieces == kTlsChunksPerTurn) {
            m_tls->notifyWhenWritable();
            break;
        }
        m_chunk.resize(0);
        const MimeComposer::Status status = m_composer->produce(m_chunk, m_outputLimit);
        if (status == MimeComposer::Status::ReadError) {
            fail(QStringLiteral("Cannot read attachment: ") + m_composer->failedPath());
            return;
        }
        m_tls->write(m_chunk);
        m_bytesComposed += m_chunk.size();
        if (status == MimeComposer::Status::Done)
            m_sendingData = false;
    }
    reportProgressAndWait();
}

qint64 SmtpClient::pendingOutput() const
{
    return m_socket->bytesToWrite();
}

void SmtpClient::onBytesWritten()
{
    if (!m_busy)
        return;
    if (m_sendingData)
        pumpMailData();
    else if (m_dialogue && m_dialogue->step() == 5)
        armTimer();   // the wait for the reply starts once the data has left
}

void SmtpClient::onSocketError(QAbstractSocket::SocketError error)
{
    if (!m_busy)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError && m_connected)
        return;   // handled when the socket reports the disconnection
    const int code = wsa_code_for(error);
    if (!m_connected) {
        if (error == QAbstractSocket::SocketResourceError)
            fail(QStringLiteral("Cannot Create Socket."));
        else
            fail(QStringLiteral("Cannot Connect to ") + m_serverText + QStringLiteral("\r\n") + GetWSAErrorString(code));
        return;
    }
    if (m_sent) {
        finish(true);
        return;
    }
    fail(QStringLiteral("Cannot Send Request.\r\n") + QString::number(code) + GetWSAErrorString(code));
}

void SmtpClient::onDisconnected()
{
    if (!m_busy)
        return;
    if (m_sent) {
        finish(true);
        return;
    }
    fail(QStringLiteral("The Server closed the connection."));
}

void SmtpClient::onTimeout()
{
    if (!m_busy)
        return;
    if (m_sent) {
        finish(true);
        return;
    }
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
        fail(QStringLiteral("Unknown Host: ") + m_serverText);
        return;
    }
    if (!m_connected) {
        fail(QStringLiteral("Cannot Connect to ") + m_serverText + QStringLiteral("\r\n") + GetWSAErrorString(10060));
        return;
    }
    fail(kTimedOut);
}

void SmtpClient::fail(const QString& status)
{
    setStatus(status);
    finish(false);
}

void SmtpClient::dropConnection()
{
    m_timer.stop();
    m_sendingData = false;
    m_composer.reset();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    if (m_tls) {
        m_tls->disconnect(this);
        m_tls->abort();
        m_tls->deleteLater();
        m_tls = nullptr;
    }
    // The piece buffer goes with the mail.
    m_chunk = QByteArray();
}

void SmtpClient::finish(bool sent)
{
    dropConnection();
    const bool wasBusy = m_busy;
    m_busy = false;
    if (wasBusy)
        emit finished(sent);
}

void SmtpClient::cancel()
{
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    dropConnection();
    m_busy = false;
}

} // namespace korvane::mail
