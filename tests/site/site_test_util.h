#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include "site/page_parts.h"

#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << b.toStdString() << '"';
}

namespace korvane::site::test {

// The visitor and owner details a served page is made with.
inline PageContext page_context()
{
    PageContext ctx;
    ctx.currentIP = QStringLiteral("82.1.2.3");
    ctx.email = QStringLiteral("me@example.org");
    ctx.title = QStringLiteral("My site");
    ctx.userLogin = QStringLiteral("bob");
    return ctx;
}

inline QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A home folder with a site root, on which tests add folders and files by
// their path under the root ("Menu 1/photo.jpg").
class TempSite {
public:
    TempSite() { QDir().mkpath(root()); }
    QString home() const { return m_dir.path(); }
    QString root() const { return m_dir.path() + QStringLiteral("/YourWebSite"); }
    QString path(const QString& rel) const { return root() + u'/' + rel; }
    QString folder(const QString& rel) const
    {
        QDir().mkpath(path(rel));
        return path(rel).endsWith(u'/') ? path(rel) : path(rel) + u'/';
    }
    void file(const QString& rel, const QByteArray& bytes = "x") const { write_bytes(path(rel), bytes); }
    bool exists(const QString& rel) const { return QFileInfo::exists(path(rel)); }
    QByteArray read(const QString& rel) const { return read_bytes(path(rel)); }

private:
    QTemporaryDir m_dir;
};

} // namespace korvane::site::test
