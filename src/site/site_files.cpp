/*
 * Reads and writes the small files of a page folder: joining folder and file names, finding a
 * name's spelling on disk, whole-file Windows-1252 text, and the options XML. Writes go through
 * imaging::replace_file. Options text is first matched against the exact form options_text
 * produces and only otherwise scanned with a streaming XML reader. CreateDefaultFiles fills in the
 * files a folder lacks, and write_page_options rewrites the options while carrying the stored
 * COUNT over.
 */
#include "site/site_files.h"

#include "site/editor_file_ops.h"

#include "core/fs_resolve.h"
#include "imaging/file_replace.h"
#include "core/text.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <array>
#include <optional>

namespace korvane::site {

namespace {

// The address of the example link a new page's HTML code starts with.
constexpr auto kExampleSite = "www.korvane.example";

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

// Through a temporary and a rename, every step checked: a full disk keeps
// the old count and options instead of leaving an empty file.
bool write_bytes(const QString& path, const QByteArray& bytes)
{
    return imaging::replace_file(path, bytes);
}

} // namespace

QString page_file(const QString& folder, const QString& name)
{
    qsizetype end = folder.size();
    // Trailing separators are trimmed, but `end > 1` keeps a lone "/" root, so folder "/" and name
    // "a.rtf" give "/a.rtf".
    while (end > 1 && folder[end - 1] == u'/')
        --end;
    qsizetype start = 0;
    // Folder "/site//" with name "\qeltaPage.rtf" gives "/site/qeltaPage.rtf".
    while (start < name.size() && (name[start] == u'/' || name[start] == u'\\'))
        ++start;
    QString out = folder.left(end);
    if (!out.endsWith(u'/'))
        out += u'/';
    out += QStringView(name).mid(start);
    return out;
}

QString page_file_on_disk(const QString& folder, const QString& name)
{
    const QString exact = page_file(folder, name);
    if (QFileInfo::exists(exact))
        return exact;
    // page_file always puts a '/' before the name, so this index is never -1.
    const qsizetype slash = exact.lastIndexOf(u'/');
    const core::ResolvedPath found = core::resolve_ci(exact.left(slash), QStringView(exact).mid(slash + 1));
    // Only a result flagged safe and of kind File replaces the exact spelling; otherwise the exact
    // path comes back even though nothing is there, so a writer creates the file under the name as
    // given.
    return found.safe && found.kind == core::PathKind::File ? found.native : exact;
}

QString LireFile(const QString& path)
{
    QFile file(path);
    // A missing file reads as "", which holds no fields, so its options all read as off.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return core::from_ansi(file.readAll());
}

bool EcrireFile(const QString& path, const QString& text)
{
    QByteArray bytes = core::to_ansi(text);
    bytes += "\r\n";
    return write_bytes(path, bytes);
}

namespace {

// The texts of the last children of the options element (the first child of
// the document element) named `names[i]`, compared without regard to case;
// all "" when the text does not parse as a whole.
template <size_t N>
std::array<QString, N> xml_field_values(const QString& xmlText, const std::array<QStringView, N>& names)
{
    QXmlStreamReader xml(xmlText);
    std::array<QString, N> result;
    // The document element sits at depth 1, the options element at 2 and its fields at 3.
    int depth = 0;
    // The options element is the first child of the document element,
    // whatever it is called; a comment or text there means there is none.
    bool firstChildSeen = false;
    bool inOptions = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            // Only the first element child becomes the options element; firstChildSeen keeps every
            // later sibling out.
            if (depth == 2 && !firstChildSeen) {
                firstChildSeen = true;
                inOptions = true;
            } else if (depth == 3 && inOptions) {
                const QStringView name = xml.qualifiedName();
                for (size_t i = 0; i < N; ++i) {
                    if (name.compare(names[i], Qt::CaseInsensitive) == 0) {
                        result[i] = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                        // readElementText consumes the field's end element, so no EndElement event
                        // arrives for it and depth is balanced here. A later field of the same
                        // name overwrites this one, so the last one wins.
                        --depth;
                        break;
                    }
                }
            }
            break;
        case QXmlStreamReader::EndElement:
            // inOptions is never set again after this, since firstChildSeen stays true.
            if (depth == 2)
                inOptions = false;
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (depth == 1 && !xml.isWhitespace())
                firstChildSeen = true;
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            if (depth == 1)
                firstChildSeen = true;
            break;
        default:
            break;
        }
    }
    // A document that does not parse as a whole yields nothing at all.
    if (xml.hasError())
        return {};
    return result;
}

} // namespace

QString xml_field_value(const QString& xmlText, const QString& field)
{
    return xml_field_values<1>(xmlText, {QStringView(field)})[0];
}

namespace {

// The options line as this program writes it (options_text): every flag "0"
// or "1", the count in digits. Its fields need no XML reader; anything else
// goes through one.
std::optional<OptionsFields> written_options_fields(QStringView text)
{
    OptionsFields fields;
    auto take = [&text](QStringView literal) {
        if (!text.startsWith(literal))
            return false;
        text = text.mid(literal.size());
        return true;
    };
    // Exactly one character, '0' or '1'; "10" or "yes" sends the text to the XML reader instead.
    auto flag = [&text](QString& out) {
        if (text.isEmpty() || (text[0] != u'0' && text[0] != u'1'))
            return false;
        out = text.left(1).toString();
        text = text.mid(1);
        return true;
    };
    if (!take(u"<?xml version=\"1.0\"?><CAT><DEF><HTML_PAGE>") || !flag(fields.htmlPage)
        || !take(u"</HTML_PAGE><RTF_TEXT>") || !flag(fields.rtfText) || !take(u"</RTF_TEXT><IMAGES>")
        || !flag(fields.images) || !take(u"</IMAGES><COUNT>"))
        return std::nullopt;
    qsizetype digits = 0;
    // "<COUNT>42</COUNT>" gives "42"; an empty COUNT fails here and falls back to the XML reader,
    // which yields "".
    while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9')
        ++digits;
    if (digits == 0)
        return std::nullopt;
    fields.count = text.left(digits).toString();
    text = text.mid(digits);
    // Nothing may follow the closing tags, not even whitespace.
    if (text != u"</COUNT></DEF></CAT>")
        return std::nullopt;
    return fields;
}

} // namespace

OptionsFields options_fields(const QString& xmlText)
{
    if (auto fields = written_options_fields(xmlText))
        return *fields;
    // The order of the names fixes which index of `v` fills each field.
    const auto v = xml_field_values<4>(xmlText, {QStringView(u"HTML_PAGE"), QStringView(u"RTF_TEXT"),
                                                 QStringView(u"IMAGES"), QStringView(u"COUNT")});
    return {v[0], v[1], v[2], v[3]};
}

QString LireValeurChampXML(const QString& path, const QString& field)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return xml_field_value(core::from_ansi(file.readAll()), field);
}

QString default_options_text()
{
    return QStringLiteral("<?xml version=\"1.0\"?><CAT><DEF>"
                          "<HTML_PAGE>1</HTML_PAGE>"
                          "<RTF_TEXT>1</RTF_TEXT>"
                          "<IMAGES>1</IMAGES>"
                          "<COUNT>0</COUNT>"
                          "</DEF></CAT>");
}

QString options_text(bool htmlPage, bool rtfText, bool images, const QString& count)
{
    auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    return QStringLiteral("<?xml version=\"1.0\"?><CAT><DEF>")
        + QStringLiteral("<HTML_PAGE>") + flag(htmlPage) + QStringLiteral("</HTML_PAGE>")
        + QStringLiteral("<RTF_TEXT>") + flag(rtfText) + QStringLiteral("</RTF_TEXT>")
        + QStringLiteral("<IMAGES>") + flag(images) + QStringLiteral("</IMAGES>")
        + QStringLiteral("<COUNT>") + count + QStringLiteral("</COUNT>")
        + QStringLiteral("</DEF></CAT>");
}

bool WriteDefaultIni(const QString& path)
{
    return EcrireFile(path, default_options_text());
}

QString default_ads_text()
{
    return QStringLiteral("<font size=4>HTML Ads</font><br>\r\n"
                          "Put here your HTML code for yours Ads.<br>\r\n"
                          "Placez ici votre code HTML pour vos propres publicit\u00e9s.");
}

QString default_html_text()
{
    return QStringLiteral("Put here your HTML code like that:<br>\r\n<a href=\"http://")
        + QLatin1String(kExampleSite) + QStringLiteral("\" target=\"_blank\">qelta</a>");
}

bool CreateDefaultFiles(const QString& folder)
{
    bool ok = true;
    // Looking the name up on disk means a file spelled in another case counts as present and gets
    // no second copy.
    const QString rtf = page_file_on_disk(folder, QLatin1String(kPageRtfFile));
    if (!exists(rtf))
        ok = SaveTextRtf(QStringLiteral("Your texte here"), rtf) == RtfFileStatus::Ok && ok;
    const QString ads = page_file_on_disk(folder, QLatin1String(kAdsFile));
    if (!exists(ads))
        ok = EcrireFile(ads, default_ads_text()) && ok;
    const QString html = page_file_on_disk(folder, QLatin1String(kHtmlFile));
    if (!exists(html))
        ok = EcrireFile(html, default_html_text()) && ok;
    const QString ini = page_file_on_disk(folder, QLatin1String(kOptionsFile));
    if (!exists(ini))
        ok = WriteDefaultIni(ini) && ok;
    return ok;
}

PageOptions read_page_options(const QString& folder)
{
    const QString text = LireFile(page_file_on_disk(folder, QLatin1String(kOptionsFile)));
    PageOptions options;
    options.htmlPage = xml_field_value(text, QStringLiteral("HTML_PAGE")) == u"1";
    options.rtfText = xml_field_value(text, QStringLiteral("RTF_TEXT")) == u"1";
    options.images = xml_field_value(text, QStringLiteral("IMAGES")) == u"1";
    return options;
}

OptionsWrite write_page_options(const QString& folder, const PageOptions& options,
                                bool generating, bool loadingOptions)
{
    if (folder.isEmpty() || generating || loadingOptions)
        return OptionsWrite::Skipped;
    const QString path = page_file_on_disk(folder, QLatin1String(kOptionsFile));
    // COUNT is read before the file is replaced, so the visit count survives a click on an option
    // box; a missing file or field gives "" and COUNT is written empty.
    const QString count = LireValeurChampXML(path, QStringLiteral("COUNT"));
    return EcrireFile(path, options_text(options.htmlPage, options.rtfText, options.images, count))
        ? OptionsWrite::Written
        : OptionsWrite::Failed;
}

} // namespace korvane::site
