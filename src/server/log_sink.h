#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

namespace korvane::server {

// Writes the connection log to a descriptor (standard output) without ever
// blocking the event thread: when the reader is slow or absent (a pipe
// nobody reads), the text waits in a bounded buffer and goes out once the
// descriptor takes it again; past the bound it is dropped and counted, so a
// flood of visitors cannot freeze the server through its own log.
class LogSink : public QObject {
public:
    explicit LogSink(int fd, qsizetype limit = 1024 * 1024, QObject* parent = nullptr);
    // Writes what the descriptor takes at once of what is still waiting.
    ~LogSink() override;

    // Appends log text; CR LF line ends become LF.
    void write(const QString& text);
    // Bytes waiting for the descriptor.
    qsizetype pending() const { return m_pending.size(); }
    // Bytes dropped because the buffer was full.
    qint64 dropped() const { return m_dropped; }

private:
    void drain();

    int m_fd;
    qsizetype m_limit;
    QByteArray m_pending;
    qint64 m_dropped = 0;
    qint64 m_droppedNoted = 0;
    QSocketNotifier* m_notifier = nullptr;
    // Lines are gathered for a moment and written together: one write for
    // many requests instead of one per line.
    QTimer m_batch;
};

} // namespace korvane::server
