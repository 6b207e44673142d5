/*
 * Draws the editor's button pictures in code with QPainter on a 32-pixel transparent pixmap, so no
 * image file ships with the program. tool_icon chooses a drawing by the button's key, and small
 * helpers draw the shared shapes: centred glyphs in a box, text lines set to an alignment, and a
 * sheet with a folded corner. A key with no branch leaves the pixmap transparent, giving a blank
 * icon.
 */
#include "site/tool_icons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace korvane::site {

namespace {

constexpr int kSize = 32;

// The box defaults to the whole icon; callers shift or shrink it to raise a letter above a stroke
// or colour band, or to place a small digit in a corner.
void letter(QPainter& p, const QString& text, const QFont& font, const QRect& box = QRect(0, 0, kSize, kSize))
{
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter, text);
}

QFont glyph_font(int pixels, bool bold = true, bool italic = false)
{
    QFont f(QStringLiteral("DejaVu Serif"));
    // A pixel size rather than a point size keeps the glyph the same size on the fixed 32-pixel
    // grid whatever the screen's resolution.
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

void lines(QPainter& p, Qt::Alignment align)
{
    // Four lines of text, long and short in turn, set as the button aligns.
    p.setPen(QPen(QColor(30, 30, 30), 3, Qt::SolidLine, Qt::FlatCap));
    const int widths[] = {26, 16, 26, 18};
    for (int i = 0; i < 4; ++i) {
        const int w = widths[i];
        int x = 3;
        if (align & Qt::AlignHCenter)
            x = (kSize - w) / 2;
        else if (align & Qt::AlignRight)
            x = kSize - 3 - w;
        // The four lines fall at y 6, 13, 20 and 27, seven pixels apart.
        const int y = 6 + i * 7;
        p.drawLine(x, y, x + w, y);
    }
}

void page(QPainter& p, const QColor& fill)
{
    QPainterPath sheet;
    // The outline cuts the top-right corner from (20, 2) to (27, 9); the two lines after it draw
    // the folded flap.
    sheet.moveTo(6, 2);
    sheet.lineTo(20, 2);
    sheet.lineTo(27, 9);
    sheet.lineTo(27, 30);
    sheet.lineTo(6, 30);
    sheet.closeSubpath();
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.setBrush(fill);
    p.drawPath(sheet);
    p.drawLine(20, 2, 20, 9);
    p.drawLine(20, 9, 27, 9);
}

} // namespace

QIcon tool_icon(const QString& key)
{
    QPixmap pm(kSize, kSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(20, 20, 20));

    if (key == u"OPEN") {
        // An open folder.
        p.setPen(QPen(QColor(120, 90, 20), 1.5));
        p.setBrush(QColor(240, 200, 90));
        p.drawRect(3, 9, 22, 18);
        p.setBrush(QColor(250, 220, 120));
        QPolygonF flap{{7, 14}, {30, 14}, {25, 27}, {3, 27}};
        p.drawPolygon(flap);
        p.drawRect(3, 6, 9, 3);
    } else if (key == u"ENREG") {
        // A diskette.
        p.setPen(QPen(QColor(20, 40, 90), 1.5));
        p.setBrush(QColor(50, 90, 170));
        p.drawRoundedRect(3, 3, 26, 26, 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(8, 4, 16, 10);
        p.setBrush(QColor(200, 200, 210));
        p.drawRect(9, 19, 14, 9);
    } else if (key == u"NEW") {
        page(p, Qt::white);
    } else if (key == u"PRINT") {
        p.setPen(QPen(QColor(50, 50, 50), 1.5));
        p.setBrush(Qt::white);
        p.drawRect(9, 3, 14, 10);
        p.setBrush(QColor(170, 170, 175));
        p.drawRoundedRect(3, 12, 26, 12, 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(9, 20, 14, 9);
        p.setPen(QPen(QColor(80, 80, 80), 1));
        p.drawLine(11, 24, 21, 24);
        p.drawLine(11, 27, 19, 27);
    } else if (key == u"BOLD") {
        letter(p, QStringLiteral("B"), glyph_font(26, true));
    } else if (key == u"ITALIC") {
        letter(p, QStringLiteral("I"), glyph_font(26, false, true));
    } else if (key == u"UNDERLINE") {
        // The letter is lifted 3 pixels so the underline at y 28 does not run through it.
        letter(p, QStringLiteral("U"), glyph_font(22, false), QRect(0, -3, kSize, kSize));
        p.setPen(QPen(QColor(20, 20, 20), 2.5));
        p.drawLine(7, 28, 25, 28);
    } else if (key == u"STRIKE") {
        letter(p, QStringLiteral("S"), glyph_font(24, false));
        p.setPen(QPen(QColor(200, 20, 20), 2.5));
        p.drawLine(4, 17, 28, 17);
    } else if (key == u"LEFT") {
        lines(p, Qt::AlignLeft);
    } else if (key == u"CENTER") {
        lines(p, Qt::AlignHCenter);
    } else if (key == u"RIGHT") {
        lines(p, Qt::AlignRight);
    } else if (key == u"EXPOSANT") {
        letter(p, QStringLiteral("x"), glyph_font(22, false), QRect(0, 4, 22, 28));
        // The small digit sits in the top-right box for a superscript; the subscript below puts it
        // in the lower half instead.
        letter(p, QStringLiteral("2"), glyph_font(14, true), QRect(18, 0, 14, 16));
    } else if (key == u"INDICE") {
        letter(p, QStringLiteral("x"), glyph_font(22, false), QRect(0, -2, 22, 28));
        letter(p, QStringLiteral("2"), glyph_font(14, true), QRect(18, 16, 14, 16));
    } else if (key == u"COLOR") {
        // A letter over a band of the colours a page may take.
        letter(p, QStringLiteral("A"), glyph_font(20, true), QRect(0, -5, kSize, kSize));
        const QColor band[] = {QColor(220, 30, 30), QColor(240, 180, 20), QColor(30, 160, 60), QColor(30, 80, 210)};
        // Four swatches 7 wide start 6 apart at x 3, 9, 15 and 21, so each overlaps the next by
        // one pixel and the band ends at 28.
        for (int i = 0; i < 4; ++i)
            p.fillRect(3 + i * 6 + (i > 0 ? 1 : 0) * 0, 23, 7, 6, band[i]);
    }
    // Painting must end before the pixmap is wrapped in the icon.
    p.end();
    return QIcon(pm);
}

} // namespace korvane::site
