#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "scripted_http.h" // wait_until

#include <optional>

// The real korvane-directory on 127.0.0.1 with its own database and upload
// folder; stations and members are added through its command line.
class DirectoryService {
public:
    DirectoryService();
    ~DirectoryService();

    // Runs one administration command (add-user, add-station, ...) on the
    // service's database; true when it succeeded.
    bool admin(const QStringList& arguments, const QByteArray& input = {});
    bool addStation(const QString& kind, const QString& url) { return admin({"add-station", kind, url}); }
    bool addUser(const QString& login, const QString& email)
    {
        return admin({"add-user", login, email}, "pass-" + login.toUtf8() + "\n");
    }

    // Starts the service on a free port; true once it listens.
    bool start();
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString base() const { return "http://" + host(); }
    QString output() const { return QString::fromUtf8(m_output); }

private:
    QTemporaryDir m_dir;
    QString m_db;
    QProcess m_process;
    QByteArray m_output;
    int m_port = 0;
};

// A GET answered by the event loop, as the program makes it; nothing when no
// answer came within 10 s.
std::optional<QString> get_text(const QString& url);
