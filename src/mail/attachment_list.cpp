/*
 * Keeps the form's attachment paths and its flag in step: the flag goes true when a path is added
 * and false when the list runs empty.
 */
#include "mail/attachment_list.h"

namespace korvane::mail {

void AttachmentList::setPhoto(bool checked)
{
    // Clearing first drops hand-added files too, so checking leaves the snapshot as the only
    // entry.
    m_paths.clear();
    if (checked)
        m_paths.append(m_snapshotPath);
    m_hasAttachments = checked;
}

void AttachmentList::add(const QString& path)
{
    if (path.isEmpty())
        return;
    m_paths.append(path);
    m_hasAttachments = true;
}

bool AttachmentList::removeAt(qsizetype index)
{
    if (index < 0 || index >= m_paths.size())
        return false;
    m_paths.removeAt(index);
    if (m_paths.isEmpty())
        m_hasAttachments = false;
    return true;
}

} // namespace korvane::mail
