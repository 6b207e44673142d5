/*
 * Counts visits in a page folder's options file: the stored count is read, raised by one and
 * written back as the text of its element, and the new value is turned into five digit pictures
 * for the page's counter.
 */
#include "site/visit_counter.h"

#include "site/site_files.h"

#include <limits>

namespace korvane::site {

qint64 leading_number(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 n = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const int digit = text[i].unicode() - u'0';
        // Checks before multiplying, so n * 10 + digit can never overflow; a longer number stops
        // at the maximum.
        if (n > (kMax - digit) / 10) {
            n = kMax;
            break;
        }
        n = n * 10 + digit;
    }
    return negative ? -n : n;
}

CountStep next_count(const QString& content, const QString& value)
{
    CountStep step{content, {}};
    if (value.isEmpty()) {
        // A text without "</DEF>" is left unchanged, though the value returned is still "1".
        step.content.replace(QStringLiteral("</DEF>"), QStringLiteral("<COUNT>1</COUNT></DEF>"));
        step.value = QStringLiteral("1");
        return step;
    }
    qint64 n = leading_number(value);
    // At the maximum, the count stays there instead of wrapping to a negative.
    if (n < std::numeric_limits<qint64>::max())
        ++n;
    step.value = QString::number(n);
    // The old value is matched as written, so "12ab" becomes 13 and its whole element is replaced.
    step.content.replace(QStringLiteral("<COUNT>") + value + QStringLiteral("</COUNT>"),
                         QStringLiteral("<COUNT>") + step.value + QStringLiteral("</COUNT>"));
    return step;
}

QString counter_html(const QString& value)
{
    // "1234567" shows "34567"; "7" shows "00007".
    const QString digits = (QStringLiteral("00000") + value).right(5);
    static constexpr QStringView head = u"<img src=\"Vyx_";
    static constexpr QStringView tail = u".gif\" width=16 height=21>";
    QString html;
    html.reserve(digits.size() * (head.size() + 1 + tail.size()));
    for (QChar d : digits) {
        html += head;
        html += d;
        html += tail;
    }
    return html;
}

QString IncrementerCompteur(const QString& folder, bool* writeOk)
{
    const QString path = page_file_on_disk(folder, QLatin1String(kOptionsFile));
    QString content = LireFile(path);
    // Writing the text back adds a line end; dropping the ones it already
    // ends with keeps the file from growing by one line per visit.
    while (content.endsWith(QLatin1String("\r\n")))
        content.chop(2);
    const CountStep step = next_count(content, xml_field_value(content, QStringLiteral("COUNT")));
    const bool ok = EcrireFile(path, step.content);
    if (writeOk)
        *writeOk = ok;
    return counter_html(step.value);
}

} // namespace korvane::site
