#include "server/folder_page.h"

#include "core/folder_watch.h"
#include "core/fs_resolve.h"
#include "core/text.h"
#include "server/http_text.h"

#include <QFile>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::server {

namespace {

using namespace std::string_view_literals;

bool ends_with_separator(const QString& s)
{
    return s.endsWith(u'\\') || s.endsWith(u'/');
}

// One listed name; its texts live in the listing's two pools, so a folder of
// thousands of files costs a few allocations, not thousands.
struct Entry {
    quint32 key = 0;
    quint32 keyLength = 0;
    quint32 name = 0;
    quint32 nameLength = 0;
    qint64 size = 0;
};

// The ordinary files and the sub-folders of one folder, each sorted as a
// listing shows them.
struct Listing {
    // The names lower-cased, in UTF-16 with each code unit stored high byte
    // first: comparing these bytes with memcmp orders the names code unit by
    // code unit, as QString::compare does.
    std::string keys;
    std::string names; // the names as the page carries them (Windows-1252)
    std::vector<Entry> files;
    std::vector<Entry> folders;
    // Names left out because they are not UTF-8: such a file still counts
    // as a file of the folder for folder_holds_file.
    bool undecodable = false;
    // True when the listing depends on nothing but the folder's own entries
    // and their files (no symbolic link, every type known, read to the end),
    // so a watch on the folder sees every change that alters it.
    bool selfContained = false;
    // The folder read: a kept listing is only for the folder that stands at
    // its path now.
    dev_t device = 0;
    ino_t inode = 0;

    std::string_view key(const Entry& e) const { return {keys.data() + e.key, e.keyLength}; }
    std::string_view name(const Entry& e) const { return {names.data() + e.name, e.nameLength}; }

    void add_key_unit(char16_t u)
    {
        keys.push_back(static_cast<char>(u >> 8));
        keys.push_back(static_cast<char>(u & 0xFF));
    }
};

enum class Kind { Skip, File, Folder };

// What one directory entry is, as a listing sees it: a symbolic link counts
// as what it points to; a broken one, devices, pipes and sockets are left out.
Kind kind_of(int dirFd, const char* name, unsigned char type, qint64* size)
{
    struct stat st;
    switch (type) {
    case DT_REG:
        if (::fstatat(dirFd, name, &st, 0) == 0)
            *size = st.st_size;
        return Kind::File;
    case DT_DIR:
        return Kind::Folder;
    case DT_LNK:
    case DT_UNKNOWN: // file systems that do not say
        if (::fstatat(dirFd, name, &st, 0) != 0)
            return Kind::Skip;
        if (S_ISREG(st.st_mode)) {
            *size = st.st_size;
            return Kind::File;
        }
        return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Skip;
    default:
        return Kind::Skip;
    }
}

// Reads `folder` in one pass: getdents64 gives the names and, on most file
// systems, their types; a stat relative to the open folder gives the sizes
// of files and the targets of symbolic links. Hidden names (a leading dot)
// are left out.
//
// The order is the one the pages always had: names compared by their
// lower-cased UTF-16 text, code unit by code unit, with std::sort over the
// entries in the order the folder gave them (so names that differ only in
// case keep the order they always had too).
Listing read_folder(const QString& folder)
{
    Listing out;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return out;
    struct stat self;
    bool selfContained = ::fstat(fd, &self) == 0;
    if (selfContained) {
        out.device = self.st_dev;
        out.inode = self.st_ino;
    }
    alignas(dirent64) char buffer[32 * 1024];
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got < 0)
            selfContained = false;
        if (got <= 0)
            break; // the end, or a folder that cannot be read further
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
            at += e->d_reclen;
            const char* raw = e->d_name;
            if (raw[0] == '.')
                continue; // hidden, and "." and ".."
            if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)
                selfContained = false;
            const size_t length = strlen(raw);
            bool ascii = true;
            for (size_t i = 0; i < length && ascii; ++i)
                ascii = static_cast<unsigned char>(raw[i]) < 0x80;

            // A name that is not plain ASCII is shown as its UTF-8 text. A
            // name that is not UTF-8 has no text that leads back to it (no
            // request can name it either): it is left out, as it always was.
            QString text;
            if (!ascii) {
                const QByteArray bytes = QByteArray::fromRawData(raw, static_cast<qsizetype>(length));
                text = QFile::decodeName(bytes);
                if (QFile::encodeName(text) != bytes) {
                    out.undecodable = true;
                    continue;
                }
            }

            Entry entry;
            const Kind kind = kind_of(fd, raw, e->d_type, &entry.size);
            if (kind == Kind::Skip)
                continue;
            entry.name = static_cast<quint32>(out.names.size());
            entry.key = static_cast<quint32>(out.keys.size());
            if (ascii) {
                out.names.append(raw, length);
                for (size_t i = 0; i < length; ++i) {
                    const char c = raw[i];
                    out.add_key_unit(static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
                }
            } else {
                const QByteArray ansi = core::to_ansi(text);
                out.names.append(ansi.constData(), static_cast<size_t>(ansi.size()));
                for (const QChar c : text.toLower())
                    out.add_key_unit(c.unicode());
            }
            entry.nameLength = static_cast<quint32>(out.names.size() - entry.name);
            entry.keyLength = static_cast<quint32>(out.keys.size() - entry.key);
            (kind == Kind::File ? out.files : out.folders).push_back(entry);
        }
    }
    ::close(fd);
    out.selfContained = selfContained;

    const auto byKey = [&out](const Entry& a, const Entry& b) { return out.key(a) < out.key(b); };
    std::sort(out.files.begin(), out.files.end(), byKey);
    std::sort(out.folders.begin(), out.folders.end(), byKey);
    return out;
}

// Listings of the folders shown lately, each kept until something in its
// folder changes: a folder page asked for again costs one look at the
// watch instead of a pass over the folder and a stat of every file.
//
// Only listings that depend on the folder alone are kept (see
// Listing::selfContained); any change in any watched folder drops them all,
// which is rare on a served tree and keeps the bookkeeping trivial. A size
// changed through a hard link in another folder is not seen until then.
class ListingCache {
public:
    std::shared_ptr<const Listing> get(const QString& folder)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_started || m_watch.changed()) {
            m_listings.clear();
            m_bytes = 0;
            m_watch.restart();
            m_started = true;
        }
        std::string key = QFile::encodeName(folder).toStdString();
        const auto it = m_listings.find(key);
        if (it != m_listings.end()) {
            // The watch sees changes in the folder, not another folder taking
            // its place (a parent renamed, a link on the way pointed
            // elsewhere): that is one stat to tell.
            struct stat now;
            if (::stat(key.c_str(), &now) == 0 && now.st_dev == it->second->device && now.st_ino == it->second->inode)
                return it->second;
            m_bytes -= bytes_of(*it->second);
            m_listings.erase(it);
        }
        // Watched before it is read: a change made during the read is seen
        // at the next look.
        // A folder whose changes cannot all be seen is read every time, and
        // kept out of the watch, which would otherwise stop being whole.
        const bool watched = m_listings.size() < kMaxFolders && core::sees_every_change(folder) && m_watch.add(folder);
        auto listing = std::make_shared<const Listing>(read_folder(folder));
        const size_t bytes = bytes_of(*listing);
        if (watched && listing->selfContained && m_bytes + bytes <= kMaxBytes) {
            m_listings.emplace(std::move(key), listing);
            m_bytes += bytes;
        }
        return listing;
    }

private:
    static size_t bytes_of(const Listing& l)
    {
        return l.keys.size() + l.names.size() + (l.files.size() + l.folders.size()) * sizeof(Entry);
    }

    static constexpr size_t kMaxFolders = 256;
    static constexpr size_t kMaxBytes = 16 * 1024 * 1024;

    std::mutex m_mutex;
    core::FolderWatch m_watch;
    bool m_started = false;
    std::unordered_map<std::string, std::shared_ptr<const Listing>> m_listings;
    size_t m_bytes = 0;
};

std::shared_ptr<const Listing> listing_of(const QString& folder)
{
    static ListingCache cache;
    return cache.get(folder);
}

// Pages are rendered twice over the same listing: once to measure them,
// once into a buffer of exactly that size, so a page of a megabyte is
// neither grown nor copied on its way to the socket.
struct Measure {
    qsizetype size = 0;
    void operator()(std::string_view s) { size += static_cast<qsizetype>(s.size()); }
};

struct Fill {
    char* at;
    void operator()(std::string_view s)
    {
        if (s.empty())
            return; // an empty view may carry no pointer, which memcpy may not be given
        memcpy(at, s.data(), s.size());
        at += s.size();
    }
};

std::string_view view(const QByteArray& b)
{
    return {b.constData(), static_cast<size_t>(b.size())};
}

template <class Out>
void put_number(Out& out, qint64 n)
{
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, n);
    out(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
}

// The escaping of core::html_escape, on Windows-1252 bytes: the five
// characters it replaces are ASCII and every other byte stays as it is.
template <class Out>
void put_escaped(Out& out, std::string_view s)
{
    size_t from = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        std::string_view replacement;
        switch (s[i]) {
        case '&': replacement = "&amp;"sv; break;
        case '<': replacement = "&lt;"sv; break;
        case '>': replacement = "&gt;"sv; break;
        case '"': replacement = "&quot;"sv; break;
        case '\'': replacement = "&#39;"sv; break;
        default: continue;
        }
        out(s.substr(from, i - from));
        out(replacement);
        from = i + 1;
    }
    out(s.substr(from));
}

constexpr std::string_view kStyle
    = "<STYLE TYPE=\"text/css\"><!--BODY{margin-top:0;margin-left:8}"
      "TD{font-family:Arial;font-size:12px;color:#000000;margin-top:0;margin-left:8}"
      "A{font-size:9px;color:#9A0000;font-family:ms sans serif;font-weight:bold;"
      "text-decoration:underline;}--></STYLE>";

constexpr std::string_view kCredit
    = "<center>Provided by <a href='https://korvane.example/' target='_blank'>Korvane</a></center>";

// The file table; `base` is already escaped for an attribute value.
template <class Out>
void file_table(Out& out, const Listing& listing, std::string_view base)
{
    const size_t count = listing.files.size();
    out("<TABLE align=left width=100%><TR height=20 bgcolor=Red><TD>&nbsp;</TD><TD><b>"sv);
    if (count == 0) {
        out("No Files"sv);
    } else if (count == 1) {
        out("File"sv);
    } else {
        put_number(out, static_cast<qint64>(count)); // all counted, at most kMaxListedFiles listed
        out(" Files"sv);
    }
    out("</b></TD><TD align=right><b>Size</b></TD></TR>"sv);
    const size_t listed = std::min<size_t>(count, kMaxListedFiles);
    for (size_t i = 0; i < listed; ++i) {
        const Entry& f = listing.files[i];
        const std::string_view name = listing.name(f);
        out("<TR><TD width=20><IMG src='"sv);
        out(base);
        out("Vyx_Feuille.gif'></TD><TD><A HREF='"sv);
        out(base);
        put_escaped(out, name);
        out("' target='_self'>"sv);
        put_escaped(out, name);
        out("</A></TD><TD ALIGN=RIGHT>"sv);
        put_number(out, f.size);
        out("</TD></TR>"sv);
    }
    out("</TABLE>"sv);
}

// The plain list: `prefix` is the address as asked, not escaped (programs
// read these lines), and so are the names.
template <class Out>
void plain_list(Out& out, const Listing& listing, std::string_view prefix)
{
    const size_t listed = std::min<size_t>(listing.files.size(), kMaxListedFiles);
    for (size_t i = 0; i < listed; ++i) {
        const Entry& f = listing.files[i];
        out(prefix);
        out(listing.name(f));
        out("@"sv);
        put_number(out, f.size);
        out("@toto\n"sv);
    }
}

// What the folder page says besides the listing, in Windows-1252.
struct PageTexts {
    QByteArray base;      // the base address, escaped, with its final separator
    QByteArray currentIp; // of the refresh link
    quint16 port = 0;
    QByteArray title;     // the folder's name, escaped
    QByteArray parent;    // the parent's address, when not at the top of the site
    bool top = false;
};

template <class Out>
void folder_page(Out& out, const PageTexts& t, const Listing& listing)
{
    const std::string_view base = view(t.base);
    out(kStyle);
    out("<CENTER><TABLE border=1 width=\"100%\" align=center><TR><TD>"sv);
    out("<TABLE width=\"100%\"><TR height=20 bgcolor=Red><TD align=center width=12><a href=\"http://"sv);
    out(view(t.currentIp));
    out(":"sv);
    put_number(out, t.port);
    out("/\"><img src=\"Vyx_refresh.gif\" onclick=\"window.location.reload()\" alt=\"Refresh\" "
        "border=0></a></TD><TD><b>Directories (of "sv);
    out(view(t.title));
    out(")</b></TD></TR>"sv);

    out("<TR><TD width=20><IMG src='"sv);
    out(base);
    out("Vyx_Folder.gif'></TD><TD>"sv);
    if (!t.top) {
        out("<A HREF='"sv);
        out(view(t.parent));
        out("' target='_self'>[Parent]</A>"sv);
    } else {
        out("[Root]"sv);
    }
    out("</TD></TR>"sv);
    // Sub-folders link to themselves; their anchors were never closed.
    for (const Entry& s : listing.folders) {
        const std::string_view sub = listing.name(s);
        out("<TR><TD width=20><IMG src='"sv);
        out(base);
        out("Vyx_Folder.gif'></TD><TD><A HREF='"sv);
        out(base);
        put_escaped(out, sub);
        out("' target='_self'>"sv);
        put_escaped(out, sub);
        out("</TD></TR>"sv);
    }
    out("</TABLE>"sv);

    out("</TD></TR><TR><TD>"sv);
    file_table(out, listing, base);
    out("</TD></TR></TABLE></CENTER>"sv);
    out(kCredit);
}

// `render(out)` writes a page; the result is the header block of an HTML
// answer for the whole (when asked for), `before`, the page and `after`.
template <class Render>
QByteArray assemble(const Render& render, bool header, QByteArrayView before = {}, QByteArrayView after = {})
{
    Measure measure;
    render(measure);
    const qsizetype length = before.size() + measure.size + after.size();
    const QByteArray head = header ? header_block(u"text/html", length) : QByteArray();
    QByteArray out(head.size() + length, Qt::Uninitialized);
    Fill fill{out.data()};
    fill(view(head));
    fill(std::string_view(before.data(), static_cast<size_t>(before.size())));
    render(fill);
    fill(std::string_view(after.data(), static_cast<size_t>(after.size())));
    Q_ASSERT(fill.at == out.data() + out.size());
    return out;
}

QByteArray plain_prefix(QString base)
{
    base.remove(QLatin1String("?browser=no"));
    if (!ends_with_separator(base))
        base += u'\\';
    return core::to_ansi(base);
}

PageTexts page_texts(const QString& displayPath, QString base, const QString& currentIp, quint16 port)
{
    PageTexts t;
    if (!ends_with_separator(base))
        base += u'\\';
    // The base address carries the request's Host and path into every link:
    // it stands in attribute values only as escaped text.
    base = core::html_escape(base);
    t.base = core::to_ansi(base);
    t.currentIp = core::to_ansi(currentIp);
    t.port = port;

    // The page's title is the last component of the path as asked.
    QString trimmed = displayPath;
    while (ends_with_separator(trimmed))
        trimmed.chop(1);
    const qsizetype sep = std::max(trimmed.lastIndexOf(u'\\'), trimmed.lastIndexOf(u'/'));
    t.title = core::to_ansi(core::html_escape(trimmed.mid(sep + 1)));

    // The parent row: the base address shortened to its previous separator;
    // at the top of the site it is the root and has no link.
    QString parent = base.left(base.size() - 1);
    while (!parent.isEmpty() && !ends_with_separator(parent))
        parent.chop(1);
    t.top = parent == QLatin1String("http://");
    t.parent = core::to_ansi(parent);
    return t;
}

QByteArray folder_or_list(const QString& displayPath, const QString& folder, const QString& base,
                          const QString& currentIp, quint16 port, bool header, QByteArrayView before,
                          QByteArrayView after)
{
    const auto kept = listing_of(folder);
    const Listing& listing = *kept;
    if (contains_nocase(displayPath, QLatin1String("browser=no"))) {
        const QByteArray prefix = plain_prefix(base);
        return assemble([&](auto& out) { plain_list(out, listing, view(prefix)); }, header, before, after);
    }
    const PageTexts texts = page_texts(displayPath, base, currentIp, port);
    return assemble([&](auto& out) { folder_page(out, texts, listing); }, header, before, after);
}

} // namespace

bool folder_holds_file(const QString& folder)
{
    const auto listing = listing_of(folder);
    if (!listing->files.empty())
        return true;
    // A file whose name is not UTF-8 is not listed, but still counts.
    return listing->undecodable && core::folder_has_file(folder);
}

QByteArray repertoire_ansi(const QString& displayPath, const QString& folder, QString base, const QString& currentIp,
                           quint16 port)
{
    return folder_or_list(displayPath, folder, base, currentIp, port, false, {}, {});
}

QByteArray repertoire_answer(const QString& displayPath, const QString& folder, const QString& base,
                             const QString& currentIp, quint16 port, QByteArrayView before, QByteArrayView after)
{
    return folder_or_list(displayPath, folder, base, currentIp, port, true, before, after);
}

QByteArray lister_fichiers_ansi(const QString& folder, QString base)
{
    if (!ends_with_separator(base))
        base += u'\\';
    const QByteArray escaped = core::to_ansi(core::html_escape(base));
    const auto kept = listing_of(folder);
    const Listing& listing = *kept;
    return assemble([&](auto& out) { file_table(out, listing, view(escaped)); }, false);
}

QByteArray lister_fichiers_nobrowser_ansi(const QString& folder, QString base)
{
    const QByteArray prefix = plain_prefix(std::move(base));
    const auto kept = listing_of(folder);
    const Listing& listing = *kept;
    return assemble([&](auto& out) { plain_list(out, listing, view(prefix)); }, false);
}

QByteArray lister_fichiers_nobrowser_answer(const QString& folder, QString base)
{
    const QByteArray prefix = plain_prefix(std::move(base));
    const auto kept = listing_of(folder);
    const Listing& listing = *kept;
    return assemble([&](auto& out) { plain_list(out, listing, view(prefix)); }, true);
}

QString repertoire(const QString& displayPath, const QString& folder, QString base, const QString& currentIp,
                   quint16 port)
{
    return core::from_ansi(repertoire_ansi(displayPath, folder, std::move(base), currentIp, port));
}

QString lister_fichiers(const QString& folder, QString base)
{
    return core::from_ansi(lister_fichiers_ansi(folder, std::move(base)));
}

QString lister_fichiers_nobrowser(const QString& folder, QString base)
{
    return core::from_ansi(lister_fichiers_nobrowser_ansi(folder, std::move(base)));
}

} // namespace korvane::server
