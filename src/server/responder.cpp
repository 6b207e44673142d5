/*
 * Turns requests already mapped onto the served tree into reply bytes: pages wrapped in the framed
 * or plain template, files, images, folder listings, generated site pages and the POST echo.
 * `envoyer_le_fichier` is the entry for a path. It normalises the path, refuses unsafe ones, then
 * branches on the kind `Queltype` derives. Small files go out in one block with their header,
 * served from `m_smallFiles` when the stamp still matches. Larger ones go out as an open
 * descriptor plus a size. State kept across requests: the page frame cached per settings
 * generation, the small-file cache, the upload program's running flag, and `SnapshotBusy` around a
 * live capture.
 */
#include "server/responder.h"

#include "core/program_state.h"
#include "core/text.h"
#include "server/builtin_pictures.h"
#include "server/folder_page.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::server {

namespace {

// Files up to this size travel in the same block as their header.
constexpr qint64 kInlineFile = SmallFiles::kMaxFile;

// The built-in picture answered in place of the live image when the capture hook gives nothing.
constexpr char16_t kPlaceholder[] = u"vyx_webcam_closed_H240_W320.jpg";

// True when the tree calls the path unsafe, or the relative path names a drive (":\") or starts
// with three backslashes.
bool unsafe_request(const ServedTree& tree, const VPath& p)
{
    if (!tree.resolve(p).safe)
        return true;
    // A drive or a root named inside the path reaches nothing here either.
    return p.rel.contains(QLatin1String(":\\")) || p.rel.startsWith(QLatin1String("\\\\\\"));
}

// The page around a body: framed while the generated site is off, plain while it is on.
QString page_text(const core::Settings& settings, QStringView body)
{
    // An empty login gives the fixed title; otherwise the login, upper-cased, titles the framed
    // page. "TypeSite" true selects the plain template, which has no title.
    const QString login = settings.value(QStringLiteral("login"));
    const QString title = login.isEmpty() ? QStringLiteral("My server content") : login.toUpper();
    return settings.boolValue(QStringLiteral("TypeSite")) ? plain_template(body) : framed_template(title, body);
}

PageFrame page_frame(const core::Settings& settings)
{
    // The template takes the body as it is, after the title: a marker in its
    // place splits the page into what goes before and after.
    const QString page = page_text(settings, u"\uFFFF");
    // `before` is everything ahead of the marker, and `after` starts one character past it, so the
    // marker itself is in neither half; both halves are converted to ANSI once here rather than
    // per request.
    const qsizetype at = page.lastIndexOf(QChar(0xFFFF));
    return {core::to_ansi(QStringView(page).left(at)), core::to_ansi(QStringView(page).mid(at + 1))};
}

} // namespace

const PageFrame& Responder::frame() const
{
    // The frame depends on the settings alone: made again only after they
    // changed. Reading them may re-read their file, hence the loop.
    m_settings.refresh();
    // Comparing generations after each rebuild catches a settings change made while `page_frame`
    // read them; the loop ends once a rebuild sees the generation it started from.
    while (m_frame.generation != m_settings.generation()) {
        m_frame.generation = m_settings.generation();
        m_frame.frame = page_frame(m_settings);
    }
    return m_frame.frame;
}

Reply Responder::folder_reply(const QString& displayPath, const QString& folder, const QString& base) const
{
    const PageFrame& f = frame();
    // The folder listing is placed between the cached halves of the page frame, with the current
    // IP and the listening port.
    return {repertoire_answer(displayPath, folder, base, core::state().CurrentIP, listenPort, f.before, f.after),
            nullptr, 0};
}

OpenFile::~OpenFile()
{
    // The descriptor is owned here; every early return in `sendFile` after the open drops the last
    // shared pointer and so closes it.
    if (fd >= 0)
        ::close(fd);
}

Responder::Responder(const ServedTree& tree, core::Settings& settings, ServerHooks hooks)
    : m_tree(tree), m_settings(settings), m_hooks(std::move(hooks))
{
    // The default starter always returns true; a failure to start is reported later through
    // `errorOccurred`, and `end` then still runs `finished`.
    startProgram = [](const QString& program, std::function<void()> finished) {
        // Not parented and not killed at exit: an upload in progress may
        // outlive the server, as a program started by the shell would.
        auto* process = new QProcess;
        process->setProgram(program);
        process->setWorkingDirectory(QStringLiteral("/"));
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        // `finished` and `errorOccurred` can both fire for one process; the shared slot is emptied
        // after its first call, so the callback runs once whichever signal comes first.
        auto once = std::make_shared<std::function<void()>>(std::move(finished));
        const auto end = [process, once] {
            if (*once) {
                (*once)();
                *once = nullptr;
            }
            process->deleteLater();
        };
        QObject::connect(process, &QProcess::finished, process, end);
        QObject::connect(process, &QProcess::errorOccurred, process, [process, end](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart || process->state() == QProcess::NotRunning)
                end();
        });
        process->start();
        return true;
    };
}

Responder::~Responder() = default;

// Gives the extension, "Directory", "Error", "browser=no", "browser=partage" or an empty string;
// `envoyer_le_fichier` branches on this. E.g. "\\cam\\vyx7.jpg", not a real file, gives "jpg".
// "\\form.exe?a=1" gives "exe". "\\docs?browser=no", with "\\docs" a folder, gives "browser=no".
QString Responder::Queltype(const VPath& path) const
{
    const QString& rel = path.rel;
    // Both separators count, so a dot in a folder name ("\\v1.2\\readme") is not taken for an
    // extension.
    const qsizetype sep = std::max(rel.lastIndexOf(u'\\'), rel.lastIndexOf(u'/'));
    qsizetype dot = rel.lastIndexOf(u'.');
    if (dot < sep)
        dot = -1;
    if (dot >= 0) {
        if (m_tree.resolve(path).kind == core::PathKind::File && m_tree.resolve(path).safe)
            return rel.mid(dot + 1);
        const bool vyx = rel.contains(QLatin1String("vyx"), Qt::CaseInsensitive);
        const bool query = rel.contains(u'?');
        const bool live = rel.contains(QLatin1String("qelta.jpg"), Qt::CaseInsensitive);
        if (vyx || query || live) {
            if (!query || live)
                return rel.mid(dot + 1);
            const qsizetype q = rel.indexOf(u'?', dot);
            return q < 0 ? rel.mid(dot + 1) : rel.mid(dot + 1, q - dot - 1);
        }
        // A dotted name that is neither a file nor a camera, query or live name is a folder or
        // nothing; "Error" becomes the not-found page.
        return m_tree.isFolder(path) ? QStringLiteral("Directory") : QStringLiteral("Error");
    }
    if (m_tree.isFolder(path))
        return QStringLiteral("Directory");
    // Without a dot, a path is tried with each marker removed. When what remains is a folder, the
    // marker without its "?" is the type.
    for (const char* marker : {"?browser=no", "?browser=partage"}) {
        VPath without = path;
        without.rel.remove(QLatin1String(marker));
        if (without.rel != path.rel && m_tree.isFolder(without))
            return QString::fromLatin1(marker + 1);
    }
    return {};
}

// The body goes through the current template, then is converted to ANSI; the header's length is
// that of the converted bytes.
Reply Responder::reponse(const QString& body) const
{
    const QByteArray bytes = core::to_ansi(page_text(m_settings, body));
    return {header_block(u"text/html", bytes.size()) + bytes, nullptr, 0};
}

// The body is sent as given, with only the header block before it; `status` defaults to "200".
Reply Responder::reponsenobrowser(const QByteArray& body, QStringView status) const
{
    return {header_block(u"text/html", body.size(), status) + body, nullptr, 0};
}

std::optional<Reply> Responder::SendFile_Task(const VPath& path) const
{
    return sendFile(path, nullptr);
}

// Returns nothing for an unsafe path, a non-file, or an open, fstat or read that fails. The size
// comes from fstat on the open descriptor, not from the resolved stamp, so the header matches what
// is read even when the file changed in between. `kept` is filled only for answers of a known
// stamp.
std::optional<Reply> Responder::sendFile(const VPath& path, std::optional<KeptFile>* kept) const
{
    const core::ResolvedPath r = m_tree.resolve(path);
    if (!r.safe || r.kind != core::PathKind::File)
        return std::nullopt;
    Reply reply;
    const auto tell_kept = [&] {
        if (kept)
            *kept = KeptFile{path, r.native, r.stamp, reply.head};
    };
    if (r.stamp.size <= kInlineFile) {
        // A cached copy is used only when both the native path and the resolved stamp match.
        if (const QByteArray* bytes = m_smallFiles.find(r.native, r.stamp)) {
            reply.head = header_block(MimeType(Queltype(path)), bytes->size());
            reply.head += *bytes;
            tell_kept();
            return reply;
        }
    }
    const int fd = ::open(QFile::encodeName(r.native).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    auto file = std::make_shared<OpenFile>(fd);
    const qint64 now = SmallFiles::now_ns();
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    const qint64 size = st.st_size;
    reply.head = header_block(MimeType(Queltype(path)), size);
    // A small file is read whole into the header buffer. A larger one leaves `head` as the header
    // alone and hands the descriptor and size to the sender.
    if (size <= kInlineFile) {
        const qsizetype headSize = reply.head.size();
        reply.head.resize(headSize + size);
        qint64 done = 0;
        while (done < size) {
            // `pread` at offset `done` resumes after a short read. A read of 0 means the file
            // shrank below the fstat size, and nothing is sent.
            const ssize_t n = ::pread(fd, reply.head.data() + headSize + done, size - done, done);
            if (n <= 0)
                return std::nullopt; // a failed read sends nothing
            done += n;
        }
        // Kept only when the stamp the answer is known by is the one it was read in.
        if (m_smallFiles.keep(r.native, core::stamp_of(st), reply.head.sliced(headSize), now, fd)
            && core::stamp_of(st) == r.stamp)
            tell_kept();
        return reply;
    }
    reply.file = std::move(file);
    reply.fileSize = size;
    return reply;
}

// An unknown name gives an empty body with "Content-Length: 0"; the content type comes from the
// request path's extension, not from the picture.
Reply Responder::CGI_image1(QStringView name, const VPath& requestPath) const
{
    const std::optional<QByteArrayView> picture = builtin_picture(name);
    const QByteArrayView bytes = picture.value_or(QByteArrayView());
    Reply r;
    r.head = header_block(MimeType(Queltype(requestPath)), bytes.size());
    r.head.append(bytes.data(), bytes.size());
    return r;
}

void Responder::start_upload_program()
{
    // The first of the two names that is an executable file in the home folder decides; when
    // neither is, nothing starts and nothing is refused.
    for (const char* name : {"cgi4upld", "cgi4upld.exe"}) {
        const QString program = m_tree.home() + u'/' + QLatin1String(name);
        const QFileInfo info(program);
        if (!info.isFile() || !info.isExecutable())
            continue;
        // One upload program at a time: requests while it runs start
        // nothing, so a loop of requests cannot fill the process table.
        if (m_upload->running) {
            if (uploadRefused)
                uploadRefused();
            return;
        }
        m_upload->running = true;
        // Weak, so a program that ends after the responder is gone clears no flag. A missing
        // starter or one returning false clears it at once.
        const std::weak_ptr<UploadState> state = m_upload;
        const bool started = startProgram && startProgram(program, [state] {
            if (const auto s = state.lock())
                s->running = false;
        });
        if (!started)
            m_upload->running = false;
        return;
    }
}

std::vector<Reply> Responder::live_image(const VPath& path)
{
    // Only the two fixed names of the home folder are ever written or read
    // here, whatever the request named.
    const bool small = path.rel.contains(QLatin1String("smallqelta.jpg"), Qt::CaseInsensitive);
    const VPath fixed{VPath::Home, small ? QStringLiteral("\\smallqelta.jpg") : QStringLiteral("\\qelta.jpg")};
    const core::ResolvedPath target = m_tree.resolve(fixed);
    // The flag is set around the hook call, so a request that arrives during it takes the fallback
    // below instead of starting a second capture.
    if (!SnapshotBusy) {
        SnapshotBusy = true;
        std::optional<QByteArray> jpeg;
        if (m_hooks.liveImage && target.safe)
            jpeg = m_hooks.liveImage(target.native);
        SnapshotBusy = false;
        if (!jpeg)
            return {CGI_image1(kPlaceholder, fixed)};
        return {{header_block(MimeType(Queltype(fixed)), jpeg->size()) + *jpeg, nullptr, 0}};
    }
    // Another capture is in progress: the last picture written will do.
    if (auto r = SendFile_Task({VPath::Home, QStringLiteral("\\qelta.jpg")}))
        return {std::move(*r)};
    return {};
}

std::vector<Reply> Responder::image(const VPath& path, std::optional<KeptFile>& kept)
{
    // The order matters: live names first, then any name holding "vyx", which picks a built-in
    // picture from "vyx" onward. Only then is the query cut off and the file looked up.
    if (path.rel.contains(QLatin1String("qelta.jpg"), Qt::CaseInsensitive))
        return live_image(path);
    const qsizetype vyx = path.rel.lastIndexOf(QLatin1String("vyx"), -1, Qt::CaseInsensitive);
    if (vyx >= 0)
        return {CGI_image1(QStringView(path.rel).mid(vyx), path)};
    const qsizetype q = path.rel.indexOf(u'?');
    const VPath file{path.base, q < 0 ? path.rel : path.rel.left(q)};
    if (!m_tree.isFile(file))
        return {CGI_image1(u"11", path)};
    // A path with a query always answers the home folder's "toto.jpg", whatever file it named;
    // only a plain path may be recorded in `kept`.
    std::optional<Reply> r
        = q < 0 ? sendFile(file, &kept) : SendFile_Task({VPath::Home, QStringLiteral("\\toto.jpg")});
    if (!r)
        return {};
    return {std::move(*r)};
}

namespace {

// The path as the answer reads it; the password's decision must read it the
// same way.
void answer_form(VPath& path)
{
    // Both `startsUploadProgram` and `envoyer_le_fichier` normalise through here, so a decision
    // taken from the former holds for what the latter does.
    path.rel.replace(u'/', u'\\');
    path.rel.remove(QLatin1String("?browser=file"));
}

} // namespace

bool Responder::startsUploadProgram(VPath path) const
{
    answer_form(path);
    return !unsafe_request(m_tree, path) && Queltype(path) == QLatin1String("exe");
}

Answer Responder::envoyer_le_fichier(VPath path, const QString& base, Later later)
{
    answer_form(path);
    // Checked after normalising, so a "/" form of a drive or root path is refused too.
    if (unsafe_request(m_tree, path))
        return {{reponse(QString::fromUtf16(kNotFoundBody))}};

    const QString type = Queltype(path);
    if (type == QLatin1String("gif") || type == QLatin1String("jpg") || type == QLatin1String("bmp")) {
        Answer a;
        a.replies = image(path, a.kept);
        return a;
    }
    if (type == QLatin1String("Error")) {
        if (path.rel.contains(QLatin1String("qeltachat.html"), Qt::CaseInsensitive))
            return {{reponse(chat_page(chatServer, core::state().CurrentIP))}};
        return {{reponse(QString::fromUtf16(kNotFoundBody))}};
    }
    if (type == QLatin1String("exe")) {
        start_upload_program();
        // Starting the upload program answers with no reply at all.
        return {};
    }
    if (type == QLatin1String("browser=no")) {
        VPath folder = path;
        folder.rel.remove(QLatin1String("?browser=no"));
        // The folder is listed from its native path with `base` for the links, without the page
        // template.
        return {{{lister_fichiers_nobrowser_answer(m_tree.resolve(folder).native, base), nullptr, 0}}};
    }
    if (type == QLatin1String("Directory"))
        return folder(path, base, std::move(later));
    Answer a;
    if (auto r = sendFile(path, &a.kept))
        a.replies.push_back(std::move(*r));
    return a;
}

Answer Responder::folder(const VPath& path, const QString& base, Later later)
{
    const QString displayPath = m_tree.root() + path.rel;
    const QString native = m_tree.resolve(path).native;
    // Without "TypeSite", or without a generator hook, the plain folder page answers at once.
    if (!m_settings.boolValue(QStringLiteral("TypeSite")) || !m_hooks.sitePage)
        return {{folder_reply(displayPath, native, base)}};

    // The generator answers at once or later (a large page text is
    // converted off the event thread); `done` tells which by being called
    // before sitePage returns or not. Only its first call counts.
    struct Wait {
        // `returned` tells the callback whether `sitePage` has already returned, and `answered`
        // keeps only its first call.
        bool returned = false;
        bool answered = false;
        std::optional<QByteArray> page;
    };
    const auto wait = std::make_shared<Wait>();
    const std::weak_ptr<Responder*> self = m_self;
    m_hooks.sitePage(native + u'/',
                     [wait, self, later = std::move(later), displayPath, native, base](std::optional<QByteArray> page) {
                         if (wait->answered)
                             return;
                         wait->answered = true;
                         // Called during `sitePage`: the page is left for the code after the call,
                         // which builds the reply itself.
                         if (!wait->returned) {
                             wait->page = std::move(page);
                             return;
                         }
                         // Called later: nothing is sent if the responder is gone or no `later`
                         // was given.
                         const auto s = self.lock();
                         if (!s || !later)
                             return;
                         later({(*s)->site_or_folder_page(std::move(page), displayPath, native, base)});
                     });
    wait->returned = true;
    if (wait->answered)
        return {{site_or_folder_page(std::move(wait->page), displayPath, native, base)}};
    // No reply yet; the flag marks that `later` will receive it.
    return {{}, true};
}

Reply Responder::site_or_folder_page(std::optional<QByteArray> page, const QString& displayPath,
                                     const QString& folder, const QString& base) const
{
    // A generated page is sent as it is, without the template.
    if (page)
        return reponsenobrowser(*page);
    // A generator that cannot answer leaves the plain folder page.
    return folder_reply(displayPath, folder, base);
}

std::vector<Reply> Responder::answer_post(const PostRequest& request)
{
    std::vector<Reply> replies;
    QString echo;
    const core::ResolvedPath target = m_tree.resolve(request.target);
    // An existing, safe target has its own replies sent first, with an empty base; the echo page
    // always comes last.
    if (target.safe && target.kind == core::PathKind::File) {
        echo = QStringLiteral("POST<br>File exist<br>");
        replies = envoyer_le_fichier(request.target, QString()).replies;
    }
    for (const Champ& c : request.champsPost)
        echo += core::html_escape(c.Nom) + QLatin1String(" : ") + core::html_escape(c.Valeur) + QLatin1String("<BR>");
    replies.push_back(reponse(echo));
    return replies;
}

QByteArray too_large_answer()
{
    const QByteArray body = "<HTML><HEAD><TITLE>Korvane</TITLE></HEAD><BODY><p><center><b>Sorry, this request is "
                            "too large (more than 100000 bytes)</b></center></BODY></HTML>";
    // The length is computed from the body above, so changing its wording keeps the header right.
    return "HTTP/1.0 413 Request Entity Too Large\r\nServer: Web-Server/1.0\r\nStatus: 413 Request Entity Too "
           "Large\r\nContent-Type: text/html\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace korvane::server
