#pragma once

#include <QString>
#include <QStringList>

namespace korvane::mail {

// The attachments of the mail form and the "Photo" check box that governs
// them: checking it makes the snapshot the only attachment, clearing it
// empties the list (files added by hand too).
class AttachmentList {
public:
    explicit AttachmentList(QString snapshotPath) : m_snapshotPath(std::move(snapshotPath)) {}

    const QStringList& paths() const { return m_paths; }
    bool hasAttachments() const { return m_hasAttachments; }
    const QString& snapshotPath() const { return m_snapshotPath; }

    void setPhoto(bool checked);
    void add(const QString& path);
    // Removes the entry at `index`; false when there is none.
    bool removeAt(qsizetype index);

private:
    QString m_snapshotPath;
    QStringList m_paths;
    bool m_hasAttachments = false;
};

} // namespace korvane::mail
