#pragma once

#include "site/rtf_document.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace korvane::site {

// The HTML of a page's rich text: one alignment division per paragraph, one
// FONT element per run of equal formatting wrapped in its emphasis elements.
// Returns "" when the bytes are not RTF or the text holds nothing but spaces.
// The result is Unicode; every character outside letters, digits and spaces
// is already a numeric reference, so it encodes to Windows-1252 losslessly.
QString ConvertTextRtfToHTML(const QByteArray& rtf);

// The same conversion on a document already read.
QString ConvertTextRtfToHTML(const RtfDocument& document);

// Convertir_la_couleur_html, French for "convert the colour to HTML": a
// colour value as decimal text (red in the low byte) to "#RRGGBB".
QString Convertir_la_couleur_html(QStringView colour);
QString Convertir_la_couleur_html(quint32 colour);

// convertir_chaine, French for "convert string". Character escaping of the
// editor: spaces, ASCII letters and digits stay,
// everything else becomes "&#" and its code point. A reference is closed
// with ";" only where a digit follows it, since a browser would otherwise
// read the digit as part of the number.
QString convertir_chaine(QStringView text);

// Character escaping of the web server, used on a page's own HTML code: in
// mode "HTML" markup characters, CR and LF stay too; in any other mode only
// spaces, letters, digits, CR and LF stay. Same ";" rule as above.
QString convertir_chaine(QStringView text, QStringView mode);

} // namespace korvane::site
