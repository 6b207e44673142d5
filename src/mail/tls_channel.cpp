#include "mail/tls_channel.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::mail {

namespace {

// OpenSSL is loaded when the first mail that asks for TLS (STARTTLS or
// implicit) is sent. Linked directly, libssl and libcrypto were mapped into
// every start of the program and cost some 2 MB of memory for mails most
// users never send. The headers still describe the functions; the library
// file named here is the one they were written for.
static_assert(OPENSSL_VERSION_MAJOR == 3, "the functions are looked up in libssl.so.3");
constexpr const char* kLibSsl = "libssl.so.3";

// Every OpenSSL function this file calls, by its exported name. Several of
// the library's "functions" are macros over these (SSL_CTX_set_mode and
// SSL_CTX_set_min_proto_version over SSL_CTX_ctrl, SSL_set_tlsext_host_name
// over SSL_ctrl, BIO_get_fd over BIO_ctrl, BIO_set_fd over BIO_int_ctrl, the
// BIO retry flags over BIO_set_flags and BIO_clear_flags, the app data over
// the ex data). Nothing links against the libraries: a call missing here is
// a link error, not a crash.
#define KORVANE_OPENSSL_FUNCTIONS(X) \
    X(ERR_get_error) X(ERR_clear_error) X(ERR_reason_error_string) X(ERR_error_string_n) \
    X(X509_verify_cert_error_string) X(X509_get_default_cert_dir_env) X(X509_get_default_cert_file_env) \
    X(X509_get_default_cert_dir) X(X509_get_default_cert_file) X(X509_free) X(X509_STORE_add_cert) \
    X(X509_STORE_CTX_get_ex_data) X(X509_STORE_CTX_get_error) X(X509_VERIFY_PARAM_set1_ip_asc) \
    X(PEM_read_bio_X509) \
    X(BIO_new) X(BIO_free) X(BIO_new_mem_buf) X(BIO_s_socket) X(BIO_ctrl) X(BIO_int_ctrl) \
    X(BIO_set_flags) X(BIO_clear_flags) X(BIO_get_new_index) X(BIO_meth_new) X(BIO_meth_set_write) \
    X(BIO_meth_set_read) X(BIO_meth_set_puts) X(BIO_meth_set_ctrl) X(BIO_meth_set_create) \
    X(BIO_meth_set_destroy) X(BIO_meth_get_ctrl) X(BIO_meth_get_create) X(BIO_meth_get_destroy) \
    X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl) X(SSL_CTX_set_options) \
    X(SSL_CTX_load_verify_dir) X(SSL_CTX_load_verify_file) X(SSL_CTX_get_cert_store) X(SSL_CTX_set_verify) \
    X(SSL_new) X(SSL_free) X(SSL_ctrl) X(SSL_set_bio) X(SSL_set_ex_data) X(SSL_get_ex_data) \
    X(SSL_get_ex_data_X509_STORE_CTX_idx) X(SSL_get0_param) X(SSL_set_hostflags) X(SSL_set1_host) \
    X(SSL_connect) X(SSL_get_verify_result) X(SSL_get0_peer_certificate) X(SSL_get_error) X(SSL_write) \
    X(SSL_read) X(SSL_shutdown)

// Each function as a pointer under its own name, typed by the header's
// declaration. Calls in this file (and the header macros, which expand to
// these names) find the pointers before the global declarations, and being
// variables, they leave no room for argument-dependent lookup to pick the
// library's own symbol.
#define KORVANE_OPENSSL_POINTER(name) decltype(&::name) name = nullptr;
KORVANE_OPENSSL_FUNCTIONS(KORVANE_OPENSSL_POINTER)
#undef KORVANE_OPENSSL_POINTER

// Empty once OpenSSL is loaded and every function found; otherwise why not.
// Loaded once and kept: the library's exit handlers outlive any unloading.
const QString& openssl_missing()
{
    static const QString why = []() -> QString {
        // libssl brings libcrypto; a look-up through its handle finds the
        // functions of both.
        void* lib = ::dlopen(kLibSsl, RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return QString::fromLocal8Bit(::dlerror());
        QStringList lacking;
#define KORVANE_OPENSSL_RESOLVE(name) \
    if (!(name = reinterpret_cast<decltype(name)>(::dlsym(lib, #name)))) \
        lacking.append(QStringLiteral(#name));
        KORVANE_OPENSSL_FUNCTIONS(KORVANE_OPENSSL_RESOLVE)
#undef KORVANE_OPENSSL_RESOLVE
        if (!lacking.isEmpty())
            return QString::fromLatin1(kLibSsl) + QStringLiteral(" lacks ") + lacking.join(QStringLiteral(", "));
        return QString();
    }();
    return why;
}

// Decrypted input taken in one wake-up; the rest waits for the next turn
// of the event loop, so that a flooding server cannot hold it.
constexpr qsizetype kMaxReadPerWake = 256 * 1024;

// What the TLS library has to say about its last failure, and forgets it.
QString openssl_errors()
{
    QStringList parts;
    while (const unsigned long e = ERR_get_error()) {
        const char* reason = ERR_reason_error_string(e);
        char text[256];
        if (!reason) {
            ERR_error_string_n(e, text, sizeof text);
            reason = text;
        }
        const QString part = QString::fromLatin1(reason);
        if (!parts.contains(part))
            parts.append(part);
    }
    return parts.join(QStringLiteral("; "));
}

// The reason a certificate was refused, in the words the form has always
// shown for the common cases.
QString certificate_error_text(int error)
{
    switch (error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QStringLiteral("The host name did not match any of the valid hosts for this certificate");
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return QStringLiteral("The certificate is self-signed, and untrusted");
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QStringLiteral("The root certificate of the certificate chain is self-signed, and untrusted");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return QStringLiteral("The issuer certificate of a locally looked up certificate could not be found");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return QStringLiteral("The issuer certificate could not be found");
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QStringLiteral("No certificates could be verified");
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("The certificate has expired");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("The certificate is not yet valid");
    case X509_V_ERR_CERT_REVOKED:
        return QStringLiteral("The certificate has been revoked");
    case X509_V_ERR_INVALID_PURPOSE:
        return QStringLiteral("The certificate is invalid for the specified purpose");
    case X509_V_ERR_CERT_UNTRUSTED:
        return QStringLiteral("The root CA certificate is not trusted for this purpose");
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return QStringLiteral("The signature of the certificate is invalid");
    default:
        return QString::fromLatin1(X509_verify_cert_error_string(error));
    }
}

// The system's store. Where OpenSSL's hashed folder is there (Debian's
// /etc/ssl/certs), authorities are looked up in it as a chain needs them,
// instead of parsing the whole bundle (a few hundred certificates, tens of
// milliseconds) for every mail. The bundle is read where there is no such
// folder, or where the environment names a bundle (SSL_CERT_FILE) without
// naming a folder (SSL_CERT_DIR) beside it.
bool load_system_store(SSL_CTX* ctx)
{
    const char* dirEnv = std::getenv(X509_get_default_cert_dir_env());
    const char* fileEnv = std::getenv(X509_get_default_cert_file_env());
    const bool dirNamed = dirEnv && *dirEnv;
    const bool fileNamed = fileEnv && *fileEnv;
    bool loaded = false;
    if (dirNamed)   // may be a list of folders
        loaded = SSL_CTX_load_verify_dir(ctx, dirEnv) == 1;
    else if (!fileNamed && QFileInfo(QString::fromLocal8Bit(X509_get_default_cert_dir())).isDir())
        loaded = SSL_CTX_load_verify_dir(ctx, X509_get_default_cert_dir()) == 1;
    if (!loaded) {
        const char* file = fileNamed ? fileEnv : X509_get_default_cert_file();
        if (QFileInfo(QString::fromLocal8Bit(file)).isFile())
            loaded = SSL_CTX_load_verify_file(ctx, file) == 1;
    }
    ERR_clear_error();
    return loaded;
}

// The socket under the TLS records. OpenSSL's own socket BIO writes with
// write(), and a write to a connection the server has closed would end the
// whole program with SIGPIPE; send() is told not to raise it.
int socket_write(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    const int fd = BIO_get_fd(bio, nullptr);
    ssize_t n;
    // OpenSSL reads errno after a failed call: nothing left from before.
    errno = 0;
    do {
        n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(bio);
    return int(n);
}

int socket_read(BIO* bio, char* data, int size)
{
    BIO_clear_retry_flags(bio);
    const int fd = BIO_get_fd(bio, nullptr);
    ssize_t n;
    errno = 0;
    do {
        n = ::recv(fd, data, size_t(size), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(bio);
    // The end of the stream is marked as OpenSSL's own socket reader marks
    // it: only then does a close without the closing alert count as the
    // peer's end (SSL_OP_IGNORE_UNEXPECTED_EOF) rather than as an error.
    if (n == 0)
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return int(n);
}

int socket_puts(BIO* bio, const char* text)
{
    return socket_write(bio, text, int(std::strlen(text)));
}

// The rest (the descriptor, flushing) as OpenSSL's socket BIO does it.
const BIO_METHOD* socket_method()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "korvane mail socket");
        const BIO_METHOD* base = BIO_s_socket();
        if (m) {
            BIO_meth_set_write(m, socket_write);
            BIO_meth_set_read(m, socket_read);
            BIO_meth_set_puts(m, socket_puts);
            BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
            BIO_meth_set_create(m, BIO_meth_get_create(base));
            BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
        }
        return m;
    }();
    return method;
}

// Adds the PEM certificates of `pem` to the store; returns how many.
int add_pem_certificates(X509_STORE* store, const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return 0;
    int count = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (!store || X509_STORE_add_cert(store, cert) == 1)
            ++count;
        X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();   // the end of the text reads as an error
    return count;
}
} // namespace

TlsChannel::TlsChannel(QObject* parent) : QObject(parent)
{
}

TlsChannel::~TlsChannel()
{
    closeNow();
}

bool TlsChannel::available(QString* why)
{
    const QString& missing = openssl_missing();
    if (why)
        *why = missing;
    return missing.isEmpty();
}

int TlsChannel::pemCertificateCount(const QByteArray& pem)
{
    if (!available())
        return 0;
    return add_pem_certificates(nullptr, pem);
}

int TlsChannel::verifyCallback(int ok, X509_STORE_CTX* store)
{
    if (ok)
        return 1;
    // The first refusal ends the handshake: the reason is kept for the
    // status line, and no data of ours ever follows.
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<TlsChannel*>(SSL_get_app_data(ssl)) : nullptr;
    if (self) {
        const QString reason = certificate_error_text(X509_STORE_CTX_get_error(store));
        if (!self->m_certificateErrors.contains(reason))
            self->m_certificateErrors.append(reason);
    }
    return 0;
}

bool TlsChannel::start(int fd, const QString& host, const QByteArray& extraAuthorities, QString* error)
{
    m_fd = fd;
    const auto failWith = [&](const QString& what) {
        if (error)
            *error = what;
        closeNow();
        return false;
    };
    QString missing;
    if (!available(&missing))
        return failWith(QStringLiteral("TLS is not available: ") + missing);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return failWith(QString::fromLocal8Bit(std::strerror(errno)));
    ERR_clear_error();
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx)
        return failWith(openssl_errors());
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    // Pieces of the mail are handed over as the socket takes them; a piece
    // the socket did not take is offered again from our own queue.
    SSL_CTX_set_mode(m_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A server that closes without the closing alert has said all it will:
    // SMTP replies end in their own line ends, so nothing can be cut short
    // unnoticed.
    SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    const bool system = load_system_store(m_ctx);
    const int own = extraAuthorities.isEmpty() ? 0 : add_pem_certificates(SSL_CTX_get_cert_store(m_ctx), extraAuthorities);
    if (!system && own == 0)
        return failWith(QStringLiteral("no certificate authorities could be loaded"));
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, &TlsChannel::verifyCallback);

    m_ssl = SSL_new(m_ctx);
    BIO* bio = socket_method() ? BIO_new(socket_method()) : nullptr;
    if (!m_ssl || !bio) {
        BIO_free(bio);
        return failWith(openssl_errors());
    }
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_app_data(m_ssl, this);
    // The name the certificate must carry is the one the user typed, not
    // the address it resolved to.
    const QHostAddress address(host);
    if (!address.isNull()) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.toLatin1().constData()) != 1)
            return failWith(QStringLiteral("invalid address: ") + host);
    } else {
        const QByteArray name = QUrl::toAce(host);
        if (name.isEmpty())
            return failWith(QStringLiteral("invalid host name: ") + host);
        SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(m_ssl, name.constData()) != 1 || SSL_set_tlsext_host_name(m_ssl, name.constData()) != 1)
            return failWith(openssl_errors());
    }

    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TlsChannel::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TlsChannel::onWritable);
    // The first flight goes out from the event loop, so that a failure is
    // never signalled before the caller has returned.
    QMetaObject::invokeMethod(this, &TlsChannel::handshake, Qt::QueuedConnection);
    return true;
}

void TlsChannel::watch(bool read, bool write)
{
    if (m_readNotifier)
        m_readNotifier->setEnabled(read);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(write);
}

void TlsChannel::handshake()
{
    if (!m_ssl || m_encrypted)
        return;
    ERR_clear_error();
    const int result = SSL_connect(m_ssl);
    if (result == 1) {
        // The verification callback refuses every fault; this only guards
        // against a library that let one through.
        if (SSL_get_verify_result(m_ssl) != X509_V_OK || !SSL_get0_peer_certificate(m_ssl)) {
            const QStringList reasons{certificate_error_text(int(SSL_get_verify_result(m_ssl)))};
            closeNow();
            emit handshakeFailed(reasons, QString());
            return;
        }
        m_encrypted = true;
        watch(true, bytesToWrite() > 0 || m_wantWritableCue);
        emit encrypted();
        return;
    }
    const int code = SSL_get_error(m_ssl, result);
    if (code == SSL_ERROR_WANT_READ) {
        watch(true, false);
        return;
    }
    if (code == SSL_ERROR_WANT_WRITE) {
        watch(false, true);
        return;
    }
    const int err = errno;
    QString detail = openssl_errors();
    if (detail.isEmpty())
        detail = code == SSL_ERROR_SYSCALL && err != 0 ? QString::fromLocal8Bit(std::strerror(err))
                                                       : QStringLiteral("the server closed the connection");
    const QStringList reasons = m_certificateErrors;
    closeNow();
    emit handshakeFailed(reasons, detail);
}

bool TlsChannel::waitOrFail(int result, bool reading)
{
    const int code = SSL_get_error(m_ssl, result);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        // Waiting for the peer (WANT_READ) is left to onReadable(), which
        // sends the queue on once it has read.
        watch(true, code == SSL_ERROR_WANT_WRITE);
        return true;
    }
    const int err = code == SSL_ERROR_SYSCALL ? errno : 0;
    if (reading && code == SSL_ERROR_ZERO_RETURN) {
        m_peerClosed = true;
        return true;
    }
    const QString detail = openssl_errors();
    closeNow();
    // A reset by the peer is its way of closing; anything else is a failure.
    // Either is told from the event loop: the caller is still in write().
    QPointer<TlsChannel> self(this);
    if (err == ECONNRESET || err == EPIPE) {
        QMetaObject::invokeMethod(this, [self] { if (self) emit self->disconnected(); }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            this, [self, err, detail] { if (self) emit self->errorOccurred(err, detail); }, Qt::QueuedConnection);
    }
    return false;
}

void TlsChannel::write(const char* data, qsizetype size)
{
    if (!m_ssl || size <= 0)
        return;
    if (m_encrypted && bytesToWrite() == 0) {
        // Straight from the caller's buffer into records and the kernel.
        while (size > 0) {
            ERR_clear_error();
            const int n = SSL_write(m_ssl, data, int(qMin<qsizetype>(size, 1 << 30)));
            if (n <= 0) {
                if (!waitOrFail(n, false))
                    return;
                break;
            }
            data += n;
            size -= n;
        }
        if (size == 0)
            return;
    }
    if (m_outPos == m_out.size()) {
        m_out.resize(0);   // keeps the allocation for the next piece
        m_outPos = 0;
    }
    m_out.append(data, size);
    // The notifiers already wait for what the refusal asked for (or for the
    // handshake, which sends the queue once done).
    m_owesBytesWritten = true;
}

void TlsChannel::notifyWhenWritable()
{
    if (!m_ssl)
        return;
    m_wantWritableCue = true;
    if (m_encrypted)
        watch(true, true);
}

bool TlsChannel::flush()
{
    while (m_ssl && m_outPos < m_out.size()) {
        ERR_clear_error();
        const int n = SSL_write(m_ssl, m_out.constData() + m_outPos, int(qMin<qsizetype>(m_out.size() - m_outPos, 1 << 30)));
        if (n <= 0)
            return waitOrFail(n, false);
        m_outPos += n;
    }
    if (!m_ssl)
        return false;
    m_out.resize(0);
    m_outPos = 0;
    return true;
}

void TlsChannel::onWritable()
{
    if (!m_ssl)
        return;
    if (!m_encrypted) {
        handshake();
        return;
    }
    if (!flush() || bytesToWrite() > 0)
        return;
    const bool cue = m_wantWritableCue || m_owesBytesWritten;
    m_wantWritableCue = false;
    m_owesBytesWritten = false;
    watch(true, false);
    if (m_closeWhenFlushed) {
        m_closeWhenFlushed = false;
        disconnectFromHost();
    }
    if (cue)
        emit bytesWritten();
}

void TlsChannel::onReadable()
{
    if (!m_ssl)
        return;
    if (!m_encrypted) {
        handshake();
        return;
    }
    char buffer[16384];
    qsizetype taken = 0;
    bool more = false;
    for (;;) {
        ERR_clear_error();
        const int n = SSL_read(m_ssl, buffer, int(sizeof buffer));
        if (n > 0) {
            m_in.append(buffer, n);
            taken += n;
            if (taken >= kMaxReadPerWake) {
                more = true;
                break;
            }
            continue;
        }
        if (!waitOrFail(n, true)) {
            // What came before the failure is the peer's last word (a reply
            // just ahead of a reset): handed on first; the failure itself is
            // told from the event loop, after it.
            if (!m_in.isEmpty())
                emit readyRead();
            return;
        }
        break;
    }
    QPointer<TlsChannel> self(this);
    // A write that waited for the peer may go on now; once the queue is
    // out, onWritable() tells so.
    if (bytesToWrite() > 0) {
        if (!flush())
            return;
        if (bytesToWrite() == 0)
            watch(true, true);
    }
    if (!m_in.isEmpty())
        emit readyRead();
    if (!self || !m_ssl)
        return;
    if (m_peerClosed) {
        closeNow();
        emit disconnected();
        return;
    }
    if (more)
        QMetaObject::invokeMethod(this, &TlsChannel::onReadable, Qt::QueuedConnection);
}

QByteArray TlsChannel::readAll()
{
    QByteArray data;
    data.swap(m_in);
    return data;
}

void TlsChannel::disconnectFromHost()
{
    if (!m_ssl)
        return;
    if (bytesToWrite() > 0) {
        m_closeWhenFlushed = true;   // once the queue has gone out
        return;
    }
    if (m_encrypted) {
        ERR_clear_error();
        SSL_shutdown(m_ssl);
        ERR_clear_error();
    }
    ::shutdown(m_fd, SHUT_WR);
}

void TlsChannel::abort()
{
    closeNow();
}

void TlsChannel::closeNow()
{
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_ssl) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_ctx) {
        SSL_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_encrypted = false;
    m_wantWritableCue = false;
    m_owesBytesWritten = false;
    m_closeWhenFlushed = false;
    m_out.clear();
    m_outPos = 0;
}

} // namespace korvane::mail
