#include "server/file_answers.h"

#include "server/request_frame.h"

#include <QFile>

#include <sys/stat.h>

namespace korvane::server {

std::optional<std::string_view> repeatable_line(std::string_view request)
{
    if (!request.starts_with("GET /"))
        return std::nullopt;
    const std::size_t eol = request.find("\r\n");
    if (eol == std::string_view::npos || eol > FileAnswers::kMaxLine)
        return std::nullopt;
    const std::string_view line = request.substr(0, eol);
    // The version ends the path: the mapping looks for it from the path on.
    if (!line.ends_with(" HTTP/1.1") && !line.ends_with(" HTTP/1.0"))
        return std::nullopt;
    for (const char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '?')
            return std::nullopt;
    }
    if (line.find("%C") != std::string_view::npos)
        return std::nullopt;
    // The method is told from the first bytes of the whole request, headers
    // included: "post" among them makes a POST of it.
    if (method_window_has(request, "post"))
        return std::nullopt;
    return line;
}

const FileAnswers::Known* FileAnswers::find(std::string_view line)
{
    if (m_entries.empty())
        return nullptr;
    if (m_watch.changed()) {
        clear();
        return nullptr;
    }
    const auto it = m_entries.find(line);
    if (it == m_entries.end())
        return nullptr;
    struct stat st;
    if (::stat(it->second.native.c_str(), &st) != 0 || core::stamp_of(st) != it->second.stamp) {
        m_bytes -= it->second.bytes;
        m_entries.erase(it);
        return nullptr;
    }
    return &it->second.known;
}

void FileAnswers::keep(std::string_view line, const QString& base, const KeptFile& kept, const QString& display)
{
    if (line.size() > kMaxLine)
        return;
    if (m_entries.empty() || m_watch.changed()) {
        clear();
        m_watch.restart();
    }
    const std::size_t bytes
        = line.size() + std::size_t(kept.answer.size() + kept.native.size() * 2 + display.size() * 2) + 128;
    if (m_entries.size() >= kMaxEntries || m_bytes + bytes > kMaxBytes)
        return;
    // The folders on the way are watched first, then the path is looked up
    // again: a change made in between is seen by one or the other.
    const std::string native = QFile::encodeName(kept.native).toStdString();
    const std::string baseBytes = QFile::encodeName(base).toStdString();
    if (!native.starts_with(baseBytes) || native.size() <= baseBytes.size() || native[baseBytes.size()] != '/')
        return;
    if (!m_watch.add(base))
        return;
    for (std::size_t slash = native.find('/', baseBytes.size() + 1); slash != std::string::npos;
         slash = native.find('/', slash + 1))
        if (!m_watch.add(QFile::decodeName(QByteArray(native.data(), qsizetype(slash)))))
            return;
    const core::ResolvedPath again = core::resolve_ci(base, kept.path.rel);
    if (!again.safe || again.linked || again.kind != core::PathKind::File || again.native != kept.native
        || again.stamp != kept.stamp)
        return;
    const auto [it, inserted] = m_entries.try_emplace(std::string(line));
    if (!inserted)
        m_bytes -= it->second.bytes;
    it->second = Entry{native, kept.stamp, {kept.answer, display}, bytes};
    m_bytes += bytes;
}

void FileAnswers::clear()
{
    m_entries.clear();
    m_bytes = 0;
}

} // namespace korvane::server
