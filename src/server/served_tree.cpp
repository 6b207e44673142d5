#include "server/served_tree.h"

#include "server/folder_page.h"

#include <QDir>
#include <QFileInfo>

namespace korvane::server {

QString VPath::display(const QString& home, const QString& root) const
{
    QString r = rel;
    r.replace(u'\\', u'/');
    if (!r.startsWith(u'/'))
        r.prepend(u'/');
    return (base == Root ? root : home) + r;
}

ServedTree::ServedTree(QString home, QString root) : m_home(std::move(home)), m_root(std::move(root)) {}

const ServedTree::Memo& ServedTree::memo(const VPath& p) const
{
    // "file.txt", "\file.txt" and "/file.txt" are one path: a request asks
    // for it in several of these forms.
    QStringView rel = p.rel;
    while (!rel.isEmpty() && (rel.front() == u'\\' || rel.front() == u'/'))
        rel = rel.mid(1);
    for (const Memo& m : m_memo)
        if (m.base == p.base && m.rel == rel)
            return m;
    core::ResolvedPath r = core::resolve_ci(p.base == VPath::Root ? m_root : m_home, rel, &m_steps);
    if (m_memo.size() >= 16)
        m_memo.erase(m_memo.begin());
    m_memo.push_back({p.base, rel.toString(), std::move(r)});
    return m_memo.back();
}

core::ResolvedPath ServedTree::resolve(const VPath& p) const
{
    return memo(p).result;
}

bool ServedTree::isFile(const VPath& p) const
{
    const Memo& m = memo(p);
    const core::ResolvedPath& r = m.result;
    if (!r.safe)
        return false;
    // The answer for a folder comes from the listing its page is made from,
    // kept while the folder stays as it was; within a request it is asked once.
    const bool endsWithSeparator = p.rel.endsWith(u'\\') || p.rel.endsWith(u'/');
    if (endsWithSeparator) {
        if (r.kind != core::PathKind::Folder)
            return false;
        if (!m.holdsFile)
            m.holdsFile = folder_holds_file(r.native);
        return *m.holdsFile;
    }
    return r.kind == core::PathKind::File;
}

bool ServedTree::isFolder(const VPath& p) const
{
    const core::ResolvedPath r = resolve(p);
    return r.safe && r.kind == core::PathKind::Folder;
}

bool ServedTree::createDefaultTree() const
{
    if (QFileInfo::exists(m_root))
        return false;
    QDir dir;
    for (const char* sub : {"", "/Menu 1", "/Menu 1/Menu 11", "/Menu 1/Menu 12", "/Menu 2", "/Menu 2/Menu 21",
                            "/Menu 2/Menu 22", "/BMP", "/JPEG"})
        dir.mkpath(m_root + QLatin1String(sub));
    return true;
}

} // namespace korvane::server
