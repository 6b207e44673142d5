#include "server/folder_page.h"

#include "core/text.h"

#include <QDir>
#include <QFileInfo>

namespace korvane::server {

namespace {

bool ends_with_separator(const QString& s)
{
    return s.endsWith(u'\\') || s.endsWith(u'/');
}

// Ordinary files first to last as a listing shows them: names compared
// without regard to case, hidden files left out.
QFileInfoList files_of(const QString& folder)
{
    return QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

QString folder_row(const QString& base, const QString& link, const QString& text, bool closeAnchor)
{
    QString row = QLatin1String("<TR><TD width=20><IMG src='") + base + QLatin1String("Vyx_Folder.gif'></TD><TD>");
    if (link.isNull())
        return row + text + QLatin1String("</TD></TR>");
    row += QLatin1String("<A HREF='") + link + QLatin1String("' target='_self'>") + text;
    if (closeAnchor)
        row += QLatin1String("</A>");
    return row + QLatin1String("</TD></TR>");
}

const QLatin1String kStyle("<STYLE TYPE=\"text/css\"><!--BODY{margin-top:0;margin-left:8}"
                           "TD{font-family:Arial;font-size:12px;color:#000000;margin-top:0;margin-left:8}"
                           "A{font-size:9px;color:#9A0000;font-family:ms sans serif;font-weight:bold;"
                           "text-decoration:underline;}--></STYLE>");

const QLatin1String kCredit("<center>Provided by <a href='https://korvane.example/' target='_blank'>Korvane</a>"
                            "</center>");

// The file table with `base` already escaped for an attribute value.
QString file_table(const QString& folder, const QString& base)
{
    QString rows;
    int count = 0;
    for (const QFileInfo& f : files_of(folder)) {
        ++count;
        if (count > kMaxListedFiles)
            continue; // counted for the heading, not listed
        const QString name = core::html_escape(f.fileName());
        rows += QLatin1String("<TR><TD width=20><IMG src='") + base + QLatin1String("Vyx_Feuille.gif'></TD><TD><A HREF='")
            + base + name + QLatin1String("' target='_self'>") + name + QLatin1String("</A></TD><TD ALIGN=RIGHT>")
            + QString::number(f.size()) + QLatin1String("</TD></TR>");
    }
    const QString heading = count == 0 ? QStringLiteral("No Files")
        : count == 1                   ? QStringLiteral("File")
                                       : QString::number(count) + QLatin1String(" Files");
    return QLatin1String("<TABLE align=left width=100%><TR height=20 bgcolor=Red><TD>&nbsp;</TD><TD><b>") + heading
        + QLatin1String("</b></TD><TD align=right><b>Size</b></TD></TR>") + rows + QLatin1String("</TABLE>");
}

} // namespace

QString lister_fichiers(const QString& folder, QString base)
{
    if (!ends_with_separator(base))
        base += u'\\';
    return file_table(folder, core::html_escape(base));
}

QString lister_fichiers_nobrowser(const QString& folder, QString base)
{
    base.remove(QLatin1String("?browser=no"));
    if (!ends_with_separator(base))
        base += u'\\';
    QString out;
    int count = 0;
    for (const QFileInfo& f : files_of(folder)) {
        if (++count > kMaxListedFiles)
            break;
        out += base + f.fileName() + u'@' + QString::number(f.size()) + QLatin1String("@toto\n");
    }
    return out;
}

QString repertoire(const QString& displayPath, const QString& folder, QString base, const QString& currentIp,
                   quint16 port)
{
    if (displayPath.contains(QLatin1String("browser=no"), Qt::CaseInsensitive))
        return lister_fichiers_nobrowser(folder, base);
    if (!ends_with_separator(base))
        base += u'\\';
    // The base address carries the request's Host and path into every link:
    // it stands in attribute values only as escaped text.
    base = core::html_escape(base);

    // The page's title is the last component of the path as asked.
    QString trimmed = displayPath;
    while (ends_with_separator(trimmed))
        trimmed.chop(1);
    const qsizetype sep = std::max(trimmed.lastIndexOf(u'\\'), trimmed.lastIndexOf(u'/'));
    const QString name = core::html_escape(trimmed.mid(sep + 1));

    QString rows;
    // The parent row: the base address shortened to its previous separator;
    // at the top of the site it is the root and has no link.
    QString parent = base.left(base.size() - 1);
    while (!parent.isEmpty() && !ends_with_separator(parent))
        parent.chop(1);
    if (parent != QLatin1String("http://"))
        rows += folder_row(base, parent, QStringLiteral("[Parent]"), true);
    else
        rows += folder_row(base, QString(), QStringLiteral("[Root]"), true);
    const QStringList subfolders
        = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& s : subfolders) {
        const QString escaped = core::html_escape(s);
        rows += folder_row(base, base + escaped, escaped, false);
    }

    const QString folderTable
        = QLatin1String("<TABLE width=\"100%\"><TR height=20 bgcolor=Red><TD align=center width=12><a href=\"http://")
        + currentIp + u':' + QString::number(port)
        + QLatin1String("/\"><img src=\"Vyx_refresh.gif\" onclick=\"window.location.reload()\" alt=\"Refresh\" "
                        "border=0></a></TD><TD><b>Directories (of ")
        + name + QLatin1String(")</b></TD></TR>") + rows + QLatin1String("</TABLE>");

    return kStyle + QLatin1String("<CENTER><TABLE border=1 width=\"100%\" align=center><TR><TD>") + folderTable
        + QLatin1String("</TD></TR><TR><TD>") + file_table(folder, base)
        + QLatin1String("</TD></TR></TABLE></CENTER>") + kCredit;
}

} // namespace korvane::server
