/*
 * Uploads files over FTP through libcurl, which is loaded at run time with dlopen and reached
 * through CurlApi. FtpUploader owns one FtpHandle (a login plus an easy handle), a multi handle
 * made on first use, and at most one Job. transfertFTP makes the Job. startPut opens the file,
 * sets the easy handle's options and adds it to the multi handle, and the 10 ms timer calls poll
 * to drive it. finishPut then either starts the single anonymous retry on the upload host or hands
 * the outcome to transferDone and the job's callback.
 */
#include "publish/ftp_upload.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdio>

namespace korvane::publish {

namespace {

// libcurl is loaded when the first FTP upload needs it. Linked directly, it
// and the TLS, LDAP, SSH and Kerberos libraries behind it cost the server
// some 4 MB of memory from the start, for an upload most users never make.
struct CurlApi {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL* easy);
    CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
    const char* (*easy_strerror)(CURLcode code);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM* multi);
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_perform)(CURLM* multi, int* running);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
};

// Looks up one symbol and returns false when the library lacks it, which stops the && chain below
// at the first missing name.
template <typename F>
bool resolve(void* lib, const char* name, F& f)
{
    f = reinterpret_cast<F>(::dlsym(lib, name));
    return f != nullptr;
}

// Nothing when libcurl cannot be loaded; the upload then fails with a reason.
const CurlApi* curl()
{
    // The lambda runs once, on the first call. Its result is kept, including nullptr after a
    // failed load, so the load is never tried again and every later put fails with "no FTP
    // connection".
    static const CurlApi* api = []() -> const CurlApi* {
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "korvane: FTP upload unavailable: %s\n", ::dlerror());
            return nullptr;
        }
        static CurlApi a{};
        const bool ok = resolve(lib, "curl_global_init", a.global_init) && resolve(lib, "curl_easy_init", a.easy_init)
            && resolve(lib, "curl_easy_cleanup", a.easy_cleanup) && resolve(lib, "curl_easy_setopt", a.easy_setopt)
            && resolve(lib, "curl_easy_strerror", a.easy_strerror) && resolve(lib, "curl_multi_init", a.multi_init)
            && resolve(lib, "curl_multi_cleanup", a.multi_cleanup)
            && resolve(lib, "curl_multi_add_handle", a.multi_add_handle)
            && resolve(lib, "curl_multi_remove_handle", a.multi_remove_handle)
            && resolve(lib, "curl_multi_perform", a.multi_perform)
            && resolve(lib, "curl_multi_info_read", a.multi_info_read);
        if (!ok) {
            std::fprintf(stderr, "korvane: FTP upload unavailable: libcurl lacks a function\n");
            return nullptr;
        }
        a.global_init(CURL_GLOBAL_DEFAULT);
        return &a;
    }();
    return api;
}

} // namespace

class FtpHandle {
public:
    FtpHandle(QString server, QString user, QString password)
        : server(std::move(server)), user(std::move(user)), password(std::move(password)),
          easy(curl() ? curl()->easy_init() : nullptr)
    {
    }
    ~FtpHandle()
    {
        if (easy)
            curl()->easy_cleanup(easy);
    }
    FtpHandle(const FtpHandle&) = delete;
    FtpHandle& operator=(const FtpHandle&) = delete;

    QString server;
    QString user;
    QString password;
    CURL* easy;
};

// The state of one put. The URL, user, password and errorText buffers live in the job because the
// easy handle points at them for the whole transfer. libcurl requires the error buffer to hold
// CURL_ERROR_SIZE bytes.
struct FtpUploader::Job {
    QString remoteName;
    QString localFile;
    QString remoteFolder;
    std::function<void(bool)> done;
    bool retried = false;
    FILE* file = nullptr;
    QByteArray url;
    QByteArray user;
    QByteArray password;
    char errorText[CURL_ERROR_SIZE] = {};

    void closeFile()
    {
        if (file)
            std::fclose(file);
        file = nullptr;
    }
    ~Job() { closeFile(); }
};

QByteArray ftp_url(const QString& server, const QString& remoteFolder, const QString& remoteName)
{
    QString folder = remoteFolder;
    folder.replace(u'\\', u'/');
    QByteArray path;
    if (folder.startsWith(u'/'))
        path = "/%2F"; // from the root, not from the login folder
    else
        path = "/";
    for (const QString& segment : folder.split(u'/', Qt::SkipEmptyParts))
        path += QUrl::toPercentEncoding(segment) + '/';
    path += QUrl::toPercentEncoding(remoteName);
    if (path.startsWith("/%2F/"))
        path.remove(4, 1);
    return "ftp://" + server.toUtf8() + path;
}

FtpUploader::FtpUploader(QString uploadHost, QObject* parent) : QObject(parent), m_uploadHost(std::move(uploadHost))
{
    m_poll.setInterval(10);
    connect(&m_poll, &QTimer::timeout, this, &FtpUploader::poll);
}

FtpUploader::~FtpUploader()
{
    // libcurl wants the easy handle out of the multi handle before either is cleaned up. So the
    // job is dropped first (closing its file), then the easy handle, then the multi handle.
    if (m_job && m_connection)
        curl()->multi_remove_handle(static_cast<CURLM*>(m_multi), m_connection->easy);
    m_job.reset();
    m_connection.reset();
    if (m_multi)
        curl()->multi_cleanup(static_cast<CURLM*>(m_multi));
}

FtpHandle* FtpUploader::FTP_Create_Hopen(const QString& server, const QString& user, const QString& password)
{
    // The handle in use by a transfer stays until it ends.
    if (m_job)
        return m_connection.get();
    return open(server, user, password);
}

FtpHandle* FtpUploader::open(const QString& server, const QString& user, const QString& password)
{
    // Any previous connection and its easy handle are destroyed here. A failed easy_init leaves no
    // connection and returns nullptr.
    m_connection = std::make_unique<FtpHandle>(server, user, password);
    if (!m_connection->easy)
        m_connection.reset();
    return m_connection.get();
}

void FtpUploader::transfertFTP(const QString& remoteName, const QString& localFile, const QString& remoteFolder,
                               std::function<void(bool)> done)
{
    // A refused call reports false through `done` synchronously; it emits no transferDone and
    // leaves lastError untouched.
    if (m_job) {
        if (done)
            done(false);
        return;
    }
    m_job = std::make_unique<Job>();
    m_job->remoteName = remoteName;
    m_job->localFile = localFile;
    m_job->remoteFolder = remoteFolder;
    m_job->done = std::move(done);
    // When the put cannot start, finishPut runs before this returns, so `done` may already have
    // been called.
    if (!startPut())
        finishPut(false, m_lastError);
}

bool FtpUploader::startPut()
{
    Job& job = *m_job;
    job.closeFile();
    // With no connection from FTP_Create_Hopen, this fails at once and finishPut goes straight to
    // the anonymous retry.
    if (!m_connection || !m_connection->easy) {
        m_lastError = QStringLiteral("no FTP connection");
        return false;
    }
    job.file = std::fopen(QFile::encodeName(job.localFile).constData(), "rb");
    if (!job.file) {
        m_lastError = QStringLiteral("cannot read %1").arg(job.localFile);
        return false;
    }
    std::fseek(job.file, 0, SEEK_END);
    const long size = std::ftell(job.file);
    std::rewind(job.file);

    // A handle exists only where libcurl was loaded.
    const CurlApi& api = *curl();
    if (!m_multi)
        m_multi = api.multi_init();
    CURL* easy = m_connection->easy;
    job.url = ftp_url(m_connection->server, job.remoteFolder, job.remoteName);
    job.user = m_connection->user.toUtf8();
    job.password = m_connection->password.toUtf8();
    job.errorText[0] = 0;
    // Every option is set again on each put because the same easy handle carries successive files,
    // and a retry brings a fresh handle.
    api.easy_setopt(easy, CURLOPT_URL, job.url.constData());
    api.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
    api.easy_setopt(easy, CURLOPT_USERNAME, job.user.constData());
    api.easy_setopt(easy, CURLOPT_PASSWORD, job.password.constData());
    api.easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    api.easy_setopt(easy, CURLOPT_READDATA, job.file);
    api.easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    api.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connectTimeoutS);
    api.easy_setopt(easy, CURLOPT_FTP_RESPONSE_TIMEOUT, stallTimeoutS);
    // Together with LOW_SPEED_TIME: a transfer slower than 1 byte per second for stallTimeoutS
    // seconds is aborted.
    api.easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallTimeoutS);
    api.easy_setopt(easy, CURLOPT_ERRORBUFFER, job.errorText);
    api.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (!m_multi || api.multi_add_handle(static_cast<CURLM*>(m_multi), easy) != CURLM_OK) {
        m_lastError = QStringLiteral("cannot start the FTP transfer");
        return false;
    }
    m_poll.start();
    poll();
    return true;
}

void FtpUploader::poll()
{
    if (!m_job || !m_connection)
        return;
    auto* multi = static_cast<CURLM*>(m_multi);
    int running = 0;
    const CurlApi& api = *curl();
    api.multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = api.multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        const CURLcode code = msg->data.result;
        api.multi_remove_handle(multi, msg->easy_handle);
        // The timer stops before finishPut, because a retry restarts it through startPut and would
        // otherwise be stopped again right after.
        m_poll.stop();
        // libcurl's own detail in errorText is preferred; easy_strerror's generic text is the
        // fallback.
        const QString error = code == CURLE_OK ? QString()
            : QString::fromUtf8(m_job->errorText[0] ? m_job->errorText : api.easy_strerror(code));
        finishPut(code == CURLE_OK, error);
        return;
    }
}

void FtpUploader::finishPut(bool ok, const QString& error)
{
    m_job->closeFile();
    if (!ok && !m_job->retried) {
        // The login's folder may refuse the file; the upload host takes it
        // from anybody.
        m_job->retried = true;
        // The failed connection's easy handle is already out of the multi handle (poll removed it,
        // or startPut never added it), so it can be destroyed here.
        m_connection.reset();
        open(m_uploadHost, QStringLiteral("anonymous"), QLatin1String(kAnonymousPassword));
        if (startPut())
            return;
        ok = false;
    }
    // A non-empty error passed in wins; an empty one keeps the text that startPut left in
    // m_lastError.
    m_lastError = ok ? QString() : (error.isEmpty() ? m_lastError : error);
    // The job leaves m_job before anyone is told, so busy() is already false and a handler may
    // start the next transfer at once.
    std::unique_ptr<Job> job = std::move(m_job);
    emit transferDone(ok);
    if (job->done)
        job->done(ok);
}

} // namespace korvane::publish
