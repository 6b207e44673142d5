#include "publish/ftp_upload.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <cstdio>

namespace korvane::publish {

class FtpHandle {
public:
    FtpHandle(QString server, QString user, QString password)
        : server(std::move(server)), user(std::move(user)), password(std::move(password)), easy(curl_easy_init())
    {
    }
    ~FtpHandle()
    {
        if (easy)
            curl_easy_cleanup(easy);
    }
    FtpHandle(const FtpHandle&) = delete;
    FtpHandle& operator=(const FtpHandle&) = delete;

    QString server;
    QString user;
    QString password;
    CURL* easy;
};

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

namespace {

void global_init()
{
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

} // namespace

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
    global_init();
    m_multi = curl_multi_init();
    m_poll.setInterval(10);
    connect(&m_poll, &QTimer::timeout, this, &FtpUploader::poll);
}

FtpUploader::~FtpUploader()
{
    if (m_job && m_connection)
        curl_multi_remove_handle(static_cast<CURLM*>(m_multi), m_connection->easy);
    m_job.reset();
    m_connection.reset();
    curl_multi_cleanup(static_cast<CURLM*>(m_multi));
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
    m_connection = std::make_unique<FtpHandle>(server, user, password);
    if (!m_connection->easy)
        m_connection.reset();
    return m_connection.get();
}

void FtpUploader::transfertFTP(const QString& remoteName, const QString& localFile, const QString& remoteFolder,
                               std::function<void(bool)> done)
{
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
    if (!startPut())
        finishPut(false, m_lastError);
}

bool FtpUploader::startPut()
{
    Job& job = *m_job;
    job.closeFile();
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

    CURL* easy = m_connection->easy;
    job.url = ftp_url(m_connection->server, job.remoteFolder, job.remoteName);
    job.user = m_connection->user.toUtf8();
    job.password = m_connection->password.toUtf8();
    job.errorText[0] = 0;
    curl_easy_setopt(easy, CURLOPT_URL, job.url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy, CURLOPT_USERNAME, job.user.constData());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, job.password.constData());
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READDATA, job.file);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connectTimeoutS);
    curl_easy_setopt(easy, CURLOPT_FTP_RESPONSE_TIMEOUT, stallTimeoutS);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallTimeoutS);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job.errorText);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (curl_multi_add_handle(static_cast<CURLM*>(m_multi), easy) != CURLM_OK) {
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
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi, msg->easy_handle);
        m_poll.stop();
        const QString error = code == CURLE_OK ? QString()
            : QString::fromUtf8(m_job->errorText[0] ? m_job->errorText : curl_easy_strerror(code));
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
        m_connection.reset();
        open(m_uploadHost, QStringLiteral("anonymous"), QLatin1String(kAnonymousPassword));
        if (startPut())
            return;
        ok = false;
    }
    m_lastError = ok ? QString() : (error.isEmpty() ? m_lastError : error);
    std::unique_ptr<Job> job = std::move(m_job);
    emit transferDone(ok);
    if (job->done)
        job->done(ok);
}

} // namespace korvane::publish
