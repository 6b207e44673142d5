#pragma once

#include "core/settings.h"
#include "server/request_mapper.h"
#include "server/served_tree.h"
#include "server/small_files.h"
#include "server/server_hooks.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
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

// What a page puts before and after its body, in Windows-1252: a folder
// page, which may be a megabyte for a large folder, is then written once,
// straight into its answer.
struct PageFrame {
    QByteArray before;
    QByteArray after;
};

// A plain file answered whole from the small-file store: the answer holds
// nothing but the file's bytes and their header, so it stays right for as
// long as the path leads to the same file in the same state.
struct KeptFile {
    VPath path;
    QString native;
    core::FileStamp stamp;
    QByteArray answer;
};

// What a request is answered with: the blocks to send now, or, when
// `later` is set, nothing yet: the blocks come through the callback handed
// to envoyer_le_fichier (a generated page that is made off the event thread).
struct Answer {
    std::vector<Reply> replies;
    bool later = false;
    // Set when the answer is a kept plain file (see KeptFile).
    std::optional<KeptFile> kept = std::nullopt;
};

// Turns a mapped request into the bytes to send. Holds no state of its own
// beyond the re-entry guard of the live image and the upload program.
class Responder {
public:
    Responder(const ServedTree& tree, core::Settings& settings, ServerHooks hooks);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Receives the blocks of an answer that comes later, on the event thread.
    using Later = std::function<void(std::vector<Reply>)>;

    // Starts the external upload program and calls `finished` once it has
    // ended; returns false when it could not be started. Replaceable for
    // tests.
    std::function<bool(const QString& program, std::function<void()> finished)> startProgram;
    // Address of the chat-applet server named by the chat page.
    QString chatServer = QStringLiteral("http://chat.korvane.example/");
    // Told when an upload program is refused because one is still running.
    std::function<void()> uploadRefused;

    // Sends the file, page or picture a mapped path names (the response
    // dispatcher). A generated site page may come later through `later`;
    // when `later` is empty such a page is dropped.
    Answer envoyer_le_fichier(VPath path, const QString& base, Later later = {});
    // The answer to a POST: the target file when it exists in the served
    // tree, then the echo of the posted fields.
    std::vector<Reply> answer_post(const PostRequest& request);

    // True when answering `path` would start the upload program.
    bool startsUploadProgram(VPath path) const;
    // The type of a path (the extension, "Directory", "Error", "browser=no",
    // "browser=partage" or empty), which picks the kind of answer.
    QString Queltype(const VPath& path) const;
    // A page body in the framed or plain template, as text/html (the
    // "response" of folder pages, echoes and the not-found page).
    Reply reponse(const QString& body) const;
    // A page body sent as it is, without template ("response, no browser").
    Reply reponsenobrowser(const QByteArray& body, QStringView status = u"200") const;
    // The whole file with its header block (the file-sending task). Nothing
    // when the file cannot be opened or read.
    std::optional<Reply> SendFile_Task(const VPath& path) const;
    // A built-in picture by name (the picture "CGI"); empty body when unknown.
    Reply CGI_image1(QStringView name, const VPath& requestPath) const;

    // True while a frame is being taken for the live image.
    bool SnapshotBusy = false;
    // The port the server listens on, named by the refresh link of folder pages.
    quint16 listenPort = 801;
    // True while the upload program started by a request is running.
    bool uploadRunning() const { return m_upload->running; }
    // The bytes of small files kept between requests (for tests).
    qint64 keptFileBytes() const { return m_smallFiles.bytes(); }

private:
    struct UploadState {
        bool running = false;
    };

    std::vector<Reply> live_image(const VPath& path);
    std::vector<Reply> image(const VPath& path, std::optional<KeptFile>& kept);
    std::optional<Reply> sendFile(const VPath& path, std::optional<KeptFile>* kept) const;
    void start_upload_program();
    Answer folder(const VPath& path, const QString& base, Later later);
    Reply site_or_folder_page(std::optional<QByteArray> page, const QString& displayPath, const QString& folder,
                              const QString& base) const;
    const PageFrame& frame() const;
    Reply folder_reply(const QString& displayPath, const QString& folder, const QString& base) const;

    const ServedTree& m_tree;
    // Small files served lately, kept while they stay as they were read.
    mutable SmallFiles m_smallFiles;
    core::Settings& m_settings;
    // The page frame as of the settings' generation.
    struct KeptFrame {
        quint64 generation = ~quint64(0);
        PageFrame frame;
    };
    mutable KeptFrame m_frame;
    ServerHooks m_hooks;
    std::shared_ptr<UploadState> m_upload = std::make_shared<UploadState>();
    // Late answers hold a weak reference to this, so that one coming after
    // the responder is gone is dropped.
    std::shared_ptr<Responder*> m_self = std::make_shared<Responder*>(this);
};

// Bytes of the answer for a request larger than the receive buffer.
QByteArray too_large_answer();

} // namespace korvane::server
