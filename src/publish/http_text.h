#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace korvane::publish {

// No exchange with the community service waits longer than this.
inline constexpr int kHttpLimitMs = 100'000;
// The biggest answer read; the lists of a large community stay far below.
inline constexpr qint64 kHttpBodyLimit = 8 * 1024 * 1024;

// The answer of a request: the body as text (every byte one Windows-1252
// character, in order), whatever the HTTP status; nothing when no answer
// came within the limit, the connection failed or the body was too big.
using TextDone = std::function<void(std::optional<QString> text)>;

// GET with the one header the service has always been sent. The answer comes
// through `done`, exactly once and always later, from the event loop; the
// caller's own guards stay set meanwhile. No cookie is kept or sent.
void HttpGetText(QNetworkAccessManager& network, const QString& url, TextDone done, int limitMs = kHttpLimitMs);

// POST of a form body (application/x-www-form-urlencoded), same rules.
void HttpPostForm(QNetworkAccessManager& network, const QString& url, const QByteArray& body, TextDone done,
                  int limitMs = kHttpLimitMs);

} // namespace korvane::publish
