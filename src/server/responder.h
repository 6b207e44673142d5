#pragma once

#include "core/settings.h"
#include "server/request_mapper.h"
#include "server/served_tree.h"
#include "server/server_hooks.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace korvane::server {

// An open file handed to the connection, which streams it after the header.
struct OpenFile {
    explicit OpenFile(int f) : fd(f) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd = -1;
};

// One response block: the header (and any body held in memory), then,
// when `file` is set, `fileSize` bytes read from it.
struct Reply {
    QByteArray head;
    std::shared_ptr<OpenFile> file;
    qint64 fileSize = 0;
};

// Turns a mapped request into the bytes to send. Holds no state of its own
// beyond the re-entry guard of the live image.
class Responder {
public:
    Responder(const ServedTree& tree, core::Settings& settings, ServerHooks hooks);

    // Starts the external upload program; replaceable for tests.
    std::function<void(const QString& program)> startProgram;
    // Address of the chat-applet server named by the chat page.
    QString chatServer = QStringLiteral("http://chat.korvane.example/");

    std::vector<Reply> envoyer_le_fichier(VPath path, const QString& base);
    std::vector<Reply> answer_post(const PostRequest& request);

    QString Queltype(const VPath& path) const;
    Reply reponse(const QString& body) const;
    Reply reponsenobrowser(const QByteArray& body, QStringView status = u"200") const;
    // Nothing when the file cannot be opened or read.
    std::optional<Reply> SendFile_Task(const VPath& path) const;
    Reply CGI_image1(QStringView name, const VPath& requestPath) const;

    bool SnapshotBusy = false;

private:
    std::vector<Reply> live_image(const VPath& path);
    std::vector<Reply> image(const VPath& path);
    void start_upload_program() const;

    const ServedTree& m_tree;
    core::Settings& m_settings;
    ServerHooks m_hooks;
};

// Bytes of the answer for a request larger than the receive buffer.
QByteArray too_large_answer();

} // namespace korvane::server
