#pragma once

#include <QString>

namespace korvane::site {

// The leading decimal number of a text (spaces before it and a sign
// allowed), 0 when there is none: "41" is 41, "12ab" is 12, "abc" is 0.
// Values beyond the 64-bit range stop at its end.
qint64 leading_number(QStringView text);

struct CountStep {
    QString content; // the options file's new text
    QString value;   // the count as the counter shows it
};

// One visit counted on the options file's text, given the count read from
// it (`value`, "" when the file has no count): the element holding the old
// count is replaced by one holding the next; a file without a count gets
// "<COUNT>1</COUNT>" before "</DEF>".
CountStep next_count(const QString& content, const QString& value);

// The counter as five digit pictures: the last five digits of the count,
// padded with zeros ("42" shows 0, 0, 0, 4, 2; "100000" shows 00000).
QString counter_html(const QString& value);

// IncrementerCompteur, French for "increment counter": counts one visit of
// the page folder `folder` in its options file and
// returns the counter's HTML. The file is rewritten through a temporary
// file, so a failed write leaves the old count in place; `writeOk`, when
// given, tells whether the new count was stored. The file keeps a single
// line end however often it is counted.
QString IncrementerCompteur(const QString& folder, bool* writeOk = nullptr);

} // namespace korvane::site
