/*
 * Parses the directory service's text answers and builds on two shared steps: split_fields splits
 * an answer at "@@" and field_entries splits one field into entries. parse_station_lists and
 * parse_webcam_lists use these to fill their lists. redirection_target and parse_email_answer pick
 * one value out of a page by its surrounding markers. asx_first_ref pulls the first stream out of
 * a playlist and accepts it only when is_stream_address approves the resolved address.
 */
#include "directory/directory_records.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace korvane::directory {

QStringList split_fields(const QString& answer)
{
    return answer.split(QStringLiteral("@@"));
}

QStringList field_entries(const QString& field)
{
    QString text = field;
    // Spaces count as separators, so a name with a literal space is split; display_name later
    // reads "%20" as a space.
    text.replace(u' ', u'\n');
    // A service on another system may end its lines with CR LF.
    text.replace(u'\r', u'\n');
    QStringList pieces = text.split(u'\n');
    // The field starts and ends with a separator: the outer pieces are never
    // entries.
    if (pieces.size() <= 2)
        return {};
    // E.g. "\na.asx\nb.asx\n" splits into "", "a.asx", "b.asx", "", and the middle two remain.
    pieces = pieces.mid(1, pieces.size() - 2);
    // Doubled separators leave empty pieces, which name nothing.
    pieces.removeAll(QString());
    return pieces;
}

QString display_name(const QString& entry, const QString& extension)
{
    // With no '/' lastIndexOf gives -1, so the +1 keeps the whole entry.
    QString name = entry.mid(entry.lastIndexOf(u'/') + 1);
    name.replace(QStringLiteral("%20"), QStringLiteral(" "));
    // Removes every occurrence, case-sensitively, e.g. "x.asx.asx" becomes "x".
    name.remove(extension);
    return name;
}

StationLists parse_station_lists(const QString& answer)
{
    StationLists lists;
    const QStringList fields = split_fields(answer);
    if (answer.isEmpty() || fields.size() < 2)
        return lists;
    lists.loaded = true;
    // A missing field reads as empty rather than indexing past the end, so a short answer just
    // leaves the later lists empty.
    auto word = [&fields](int i) { return i < fields.size() ? fields.at(i).trimmed() : QString(); };
    if (word(1) == QLatin1String("radios") && fields.size() > 2)
        lists.radios = field_entries(fields.at(2));
    if (word(3) == QLatin1String("tv") && fields.size() > 4)
        lists.tv = field_entries(fields.at(4));
    return lists;
}

bool counts_as_false(const QString& stored)
{
    // A substring test in any case, so "FALSE", "faux" or "not false" all count as false.
    return stored.contains(QLatin1String("False"), Qt::CaseInsensitive)
        || stored.contains(QLatin1String("Faux"), Qt::CaseInsensitive);
}

namespace {

QString xml_unescape(QString text)
{
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&apos;"), QLatin1String("'"));
    // "&amp;" goes last so that "&amp;lt;" becomes "&lt;" and is not unescaped twice into "<".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

} // namespace

std::optional<QString> asx_first_ref(const QString& playlist, const QString& playlistUrl)
{
    // ASX files in the wild are rarely well-formed XML (upper-case tags,
    // bare "&" in addresses, unquoted values), so the REF is looked for as a
    // pattern rather than through an XML reader.
    static const QRegularExpression ref(
        QStringLiteral(R"re(<\s*ref\b[^>]*?\bhref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+)))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression iniRef(QStringLiteral(R"(^\s*ref\d+\s*=\s*(\S+))"),
                                           QRegularExpression::CaseInsensitiveOption
                                               | QRegularExpression::MultilineOption);
    QString href;
    // The REF element pattern wins; the "RefN=" line form is tried only when no element matches.
    if (const auto m = ref.match(playlist); m.hasMatch()) {
        // Groups 1 to 3 are the double-quoted, single-quoted and bare forms; the loop keeps the
        // first non-empty one.
        for (int group = 1; group <= 3 && href.isEmpty(); ++group)
            href = m.captured(group);
        href = xml_unescape(href.trimmed());
    } else if (const auto ini = iniRef.match(playlist); ini.hasMatch()) {
        // \S+ stops at the first whitespace; this form is not XML-unescaped.
        href = ini.captured(1);
    }
    if (href.isEmpty())
        return std::nullopt;
    const QString url = QUrl(playlistUrl).resolved(QUrl(href, QUrl::TolerantMode)).toString();
    // Also drops a result that is a local file or has no host.
    if (!is_stream_address(url))
        return std::nullopt;
    return url;
}

bool is_stream_address(const QString& address)
{
    static const QStringList streamSchemes = {QStringLiteral("http"), QStringLiteral("https"),
                                              QStringLiteral("mms"),  QStringLiteral("mmsh"),
                                              QStringLiteral("rtsp"), QStringLiteral("rtmp")};
    const QUrl url(address, QUrl::TolerantMode);
    // The scheme is compared in lower case; an address without a host fails even with an allowed
    // scheme.
    return url.isValid() && streamSchemes.contains(url.scheme().toLower()) && !url.host().isEmpty();
}

WebcamLists parse_webcam_lists(const QString& answer)
{
    WebcamLists lists;
    if (answer.isEmpty())
        return lists;
    const QStringList fields = split_fields(answer);
    // Without "@@" the split gives a single field.
    if (fields.size() < 2) {
        lists.status = WebcamLists::NoFields;
        return lists;
    }
    // Loaded even when field 1 lacks "sites"; both lists then stay empty.
    lists.status = WebcamLists::Loaded;
    if (!fields.at(1).contains(QLatin1String("sites")))
        return lists;
    lists.sitesBase = fields.at(1);
    lists.pagesBase = fields.value(2);
    const QString head = QLatin1String(kMarkerHead);
    const QString tail = QLatin1String(kMarkerTail);
    // A missing field 3 reads as empty, which gives no entries.
    for (const QString& entry : field_entries(fields.value(3))) {
        const QString name = webcam_name(entry);
        if (name.size() <= 2)
            continue;
        // The key is built from the entry, so it keeps its ".php3"; only the marker is removed.
        QString key = lists.sitesBase + entry;
        key.remove(QLatin1String(kMarker));
        // The two parts need not be adjacent: "qeXlta" counts as on just like "qelta". On names
        // keep the marker and their case.
        if (name.contains(head) && name.contains(tail)) {
            lists.on.append({key, name});
        } else if (name.contains(head)) {
            continue;
        } else {
            lists.off.append({key, name.left(1).toUpper() + name.mid(1)});
        }
    }
    return lists;
}

std::optional<QString> redirection_target(const QString& page)
{
    const QString opening = QStringLiteral("location.href=\"");
    const qsizetype at = page.indexOf(opening);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + opening.size();
    const qsizetype end = page.indexOf(u'"', start);
    // Also catches a missing closing quote (end is -1) and an empty target (end equals start).
    if (end <= start)
        return std::nullopt;
    return page.mid(start, end - start);
}

EmailLookup parse_email_answer(const QString& answer)
{
    EmailLookup lookup;
    const QString opening = QStringLiteral("EMAIL~Texte~");
    const qsizetype at = answer.indexOf(opening);
    if (at < 0)
        return lookup;
    const qsizetype start = at + opening.size();
    const qsizetype end = answer.indexOf(u'~', start);
    // The address needs a closing '~'; without it the lookup stays NotFound.
    if (end < 0)
        return lookup;
    const QString address = answer.mid(start, end - start);
    // The address becomes a mail recipient: nothing empty, and nothing that
    // could break out of a header line.
    const bool usable = !address.isEmpty()
        && std::none_of(address.begin(), address.end(), [](QChar c) { return c.isSpace() || c.unicode() < 0x20; });
    lookup.status = usable ? EmailLookup::Found : EmailLookup::Unusable;
    if (usable)
        lookup.address = address;
    return lookup;
}

QString email_lookup_path(const QString& login)
{
    return QStringLiteral("/admin-mysql/lire-tables-bases.php3?voirquoi=EMAIL&table=utilisateurs&LOGIN=") + login;
}

} // namespace korvane::directory
