#include "mail/smtp_client.h"

#include "mail/net_helpers.h"
#include "mail/wsa_errors.h"

#include <QFileInfo>
#include <QHostInfo>
#include <QtEndian>

namespace korvane::mail {

const QString SmtpClient::kSentStatus = QStringLiteral("E-Mail was sent!");

namespace {
// Composed mail data handed to the socket at a time.
constexpr qsizetype kChunk = 64 * 1024;

const QString kUnexpected = QStringLiteral("The Server responds with an unexpected Response Code!");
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
    const auto address = parse_server_text(m_serverText);
    if (!address) {
        setStatus(QStringLiteral("Unknown Host: ") + m_serverText);
        return false;
    }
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

void SmtpClient::resolved(const QHostAddress& address)
{
    auto* socket = new QTcpSocket(this);
    m_socket = socket;
    m_reader.reset();
    m_dialogue = std::make_unique<SmtpDialogue>(m_fields.from, m_fields.to);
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
    m_dialogue->start();
    armTimer();
}

void SmtpClient::onReadyRead()
{
    if (!m_busy || !m_socket)
        return;
    const QByteArray data = m_socket->readAll();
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
    for (const auto& reply : replies) {
        if (!m_busy)
            return;
        handleReply(reply);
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
    switch (m_dialogue->onReply(reply.code)) {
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
        fail(kUnexpected);
        break;
    case SmtpDialogue::Action::Ignore:
        if (m_sent && m_socket)
            m_socket->disconnectFromHost();
        break;
    }
}

void SmtpClient::writeLine(const QByteArray& line)
{
    if (m_socket)
        m_socket->write(line);
}

void SmtpClient::pumpMailData()
{
    if (!m_sendingData || !m_composer || !m_socket)
        return;
    QByteArray chunk;
    while (m_sendingData && m_socket->bytesToWrite() < m_outputLimit) {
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
    if (m_progressDirty) {
        m_progressDirty = false;
        emit progressChanged(m_composer->progress());
        setStatus(MimeComposer::progressStatus(m_composer->progress()));
    }
    armTimer();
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
