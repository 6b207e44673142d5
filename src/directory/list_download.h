#pragma once

#include "publish/http_text.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <functional>

namespace korvane::directory {

// Downloads one of the service's lists: an empty answer (or none within the
// time limit) is asked again, up to 50 times. `DirectoryBusy` is held from
// the first attempt until the download ends or is cancelled, so that the
// notification icon ignores clicks meanwhile.
class ListDownload : public QObject {
    Q_OBJECT
public:
    static constexpr int kAttempts = 50;

    explicit ListDownload(QObject* parent = nullptr);
    ~ListDownload() override;

    // Starts a download of `url`; one that is running is cancelled first.
    void start(const QString& url);
    // Stops asking: the request under way is aborted, `finished` is not
    // emitted and `DirectoryBusy` is released (unless another download holds
    // it). Does nothing when no download runs.
    void cancel();

    bool running() const { return m_running; }
    int attempt() const { return m_attempt; }

    // Runs before each attempt (the help panel is put away then).
    std::function<void()> beforeAttempt;
    // The time limit of one attempt; tests shorten it.
    int requestLimitMs = publish::kHttpLimitMs;

signals:
    void attemptStarted(int attempt);
    // The first non-empty answer, or an empty text after the last attempt.
    // `DirectoryBusy` is already released.
    void finished(const QString& answer);

private:
    void next();

    QNetworkAccessManager m_network;
    QString m_url;
    bool m_running = false;
    int m_attempt = 0;
    // Answers of an earlier, cancelled download are told apart by this.
    quint64 m_generation = 0;
};

// How many downloads hold `DirectoryBusy` now.
int busy_downloads();

} // namespace korvane::directory
