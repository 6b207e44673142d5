/*
 * Sends GET and form POST requests through a QNetworkAccessManager and turns each reply into one
 * call of a TextDone. make_request builds a request with cookies and authentication reuse under
 * manual control. watch then attaches three things to the reply: a total-time timer, a size check,
 * and the finished handler that calls `done`.
 */
#include "publish/http_text.h"

#include "core/text.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace korvane::publish {

namespace {

QNetworkRequest make_request(const QString& url)
{
    // Tolerant parsing accepts URLs that hold raw query values, as registration_url builds them.
    QNetworkRequest request{QUrl(url, QUrl::TolerantMode)};
    // Exchanges carry neither cookies nor credentials.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    return request;
}

// Waits for `reply` with a total time limit (not an idle one: a service that
// trickles bytes must not hold the caller forever) and a size limit.
void watch(QNetworkReply* reply, TextDone done, int limitMs)
{
    // Shared by the handlers; it guards `done` so that it runs only once.
    auto answered = std::make_shared<bool>(false);
    auto finish = [answered, done = std::move(done)](std::optional<QString> text) {
        if (*answered)
            return;
        *answered = true;
        done(std::move(text));
    };
    // The timer is a child of the reply, so it dies with it. Its timeout aborts the reply, which
    // then emits finished.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] { reply->abort(); });
    timer->start(limitMs);
    auto tooBig = std::make_shared<bool>(false);
    // Example: with the 8 MB limit, the first progress report above 8,388,608 received bytes
    // aborts the reply.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooBig](qint64 received, qint64) {
        if (received > kHttpBodyLimit) {
            *tooBig = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, finish, tooBig]() mutable {
        // The reply is deleted later, after this handler has read it.
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A reply cut off for size, or one with no HTTP status, gives nothing.
        if (*tooBig || !status.isValid()) {
            finish(std::nullopt);
            return;
        }
        // An error page is an answer like any other: the caller checks its shape.
        finish(core::from_ansi(reply->readAll()));
    });
}

} // namespace

void HttpGetText(QNetworkAccessManager& network, const QString& url, TextDone done, int limitMs)
{
    QNetworkRequest request = make_request(url);
    request.setRawHeader("Content-type", "text/html; CHARSET=windows-1252");
    QNetworkReply* reply = network.get(request);
    watch(reply, std::move(done), limitMs);
}

void HttpPostForm(QNetworkAccessManager& network, const QString& url, const QByteArray& body, TextDone done,
                  int limitMs)
{
    QNetworkRequest request = make_request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = network.post(request, body);
    watch(reply, std::move(done), limitMs);
}

} // namespace korvane::publish
