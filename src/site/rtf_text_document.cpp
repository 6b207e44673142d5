/*
 * Converts between the page's paragraph-and-run model and a QTextDocument, in both directions.
 * text_char_format and rtf_char_format translate one character format each way, and the alignment
 * helpers do the same for paragraphs. fill_text_document writes the model into the editor as one
 * undoable edit and marks the result unmodified. rtf_document walks blocks and fragments back into
 * paragraphs and runs. A format read back is only as complete as its explicit properties; the
 * caller's fallback supplies the rest.
 */
#include "site/rtf_text_document.h"

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace korvane::site {

namespace {

// Left, and any value outside the three listed, maps to AlignLeft.
Qt::Alignment qt_alignment(RtfAlignment a)
{
    switch (a) {
    case RtfAlignment::Right: return Qt::AlignRight;
    case RtfAlignment::Center: return Qt::AlignHCenter;
    case RtfAlignment::Justify: return Qt::AlignJustify;
    case RtfAlignment::Left: break;
    }
    return Qt::AlignLeft;
}

} // namespace

RtfAlignment rtf_alignment(Qt::Alignment a)
{
    // Bits are tested centre, then justify, then right, so AlignRight | AlignVCenter gives Right,
    // and a mask holding both HCenter and Right gives Center. AlignLeft, which has none of these
    // bits, falls through to Left.
    if (a & Qt::AlignHCenter)
        return RtfAlignment::Center;
    if (a & Qt::AlignJustify)
        return RtfAlignment::Justify;
    if (a & (Qt::AlignRight | Qt::AlignTrailing))
        return RtfAlignment::Right;
    return RtfAlignment::Left;
}

QTextCharFormat text_char_format(const RtfCharFormat& f)
{
    QTextCharFormat c;
    c.setFontFamilies(QStringList{f.font});
    // A size of zero or less becomes 12 points, the same value as RtfReader::kDefaultSize.
    c.setFontPointSize(f.size > 0 ? f.size : 12.0);
    // The model packs red in the low byte, then green, then blue: 0x00FF8000 gives red 0x00, green
    // 0x80 and blue 0xFF.
    c.setForeground(QColor(int(f.color & 0xFF), int((f.color >> 8) & 0xFF), int((f.color >> 16) & 0xFF)));
    c.setFontWeight(f.bold ? QFont::Bold : QFont::Normal);
    c.setFontItalic(f.italic);
    c.setFontUnderline(f.underline);
    c.setFontStrikeOut(f.strike);
    // The distance goes into kOffsetProperty so that rtf_char_format can give it back unchanged;
    // the vertical alignment alone keeps only its sign.
    c.setProperty(kOffsetProperty, f.offset);
    c.setVerticalAlignment(f.offset > 0   ? QTextCharFormat::AlignSuperScript
                               : f.offset < 0 ? QTextCharFormat::AlignSubScript
                                              : QTextCharFormat::AlignNormal);
    return c;
}

RtfCharFormat rtf_char_format(const QTextCharFormat& c, const RtfCharFormat& fallback)
{
    // Every field starts from fallback and is overwritten only when the format explicitly carries
    // that property, so text with no size of its own keeps the fallback size.
    RtfCharFormat f = fallback;
    const QStringList families = c.fontFamilies().toStringList();
    if (!families.isEmpty() && !families.first().isEmpty())
        f.font = families.first();
    if (c.hasProperty(QTextFormat::FontPointSize) && c.fontPointSize() > 0)
        f.size = c.fontPointSize();
    if (c.hasProperty(QTextFormat::ForegroundBrush)) {
        const QColor col = c.foreground().color();
        f.color = quint32(col.red()) | (quint32(col.green()) << 8) | (quint32(col.blue()) << 16);
    }
    if (c.hasProperty(QTextFormat::FontWeight))
        f.bold = c.fontWeight() >= QFont::DemiBold;
    if (c.hasProperty(QTextFormat::FontItalic))
        f.italic = c.fontItalic();
    if (c.hasProperty(QTextFormat::TextUnderlineStyle) || c.hasProperty(QTextFormat::FontUnderline))
        f.underline = c.fontUnderline();
    if (c.hasProperty(QTextFormat::FontStrikeOut))
        f.strike = c.fontStrikeOut();
    // Text pasted from elsewhere is raised or lowered without a distance:
    // the editor's own three points.
    switch (c.verticalAlignment()) {
    case QTextCharFormat::AlignSuperScript:
        // A stored distance is kept only if its sign agrees with the alignment: superscript text
        // carrying a stored -40 becomes 60.
        f.offset = c.hasProperty(kOffsetProperty) && c.intProperty(kOffsetProperty) > 0 ? c.intProperty(kOffsetProperty)
                                                                                        : 60;
        break;
    case QTextCharFormat::AlignSubScript:
        f.offset = c.hasProperty(kOffsetProperty) && c.intProperty(kOffsetProperty) < 0 ? c.intProperty(kOffsetProperty)
                                                                                        : -60;
        break;
    // The offset never comes from fallback; normal alignment always means 0.
    default:
        f.offset = 0;
    }
    return f;
}

void fill_text_document(QTextDocument& document, const RtfDocument& model)
{
    // clear() leaves one empty block, which the first paragraph reuses instead of inserting
    // another. The whole fill is one edit block, so it is one undo step.
    document.clear();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    bool first = true;
    for (const RtfParagraph& p : model.paragraphs) {
        QTextBlockFormat block;
        block.setAlignment(qt_alignment(p.alignment));
        // An empty paragraph keeps the format of the text around it for the
        // next typing.
        const QTextCharFormat blockChars = p.runs.isEmpty() ? QTextCharFormat() : text_char_format(p.runs.first().format);
        if (first) {
            cursor.setBlockFormat(block);
            if (!p.runs.isEmpty())
                cursor.setBlockCharFormat(blockChars);
            first = false;
        } else {
            // Each later paragraph opens a new block with its alignment, using its first run's
            // format as the block character format.
            cursor.insertBlock(block, blockChars);
        }
        for (const RtfRun& r : p.runs) {
            QString text = r.text;
            // Inside a block a line break is a separator of its own kind;
            // page text has none.
            text.replace(QChar::LineSeparator, u' ').replace(QChar::ParagraphSeparator, u' ');
            cursor.insertText(text, text_char_format(r.format));
        }
    }
    cursor.endEditBlock();
    // Loading the model is not a change made by the user.
    document.setModified(false);
}

RtfDocument rtf_document(const QTextDocument& document, const RtfCharFormat& fallback)
{
    RtfDocument model;
    // Each block yields at least one paragraph. Within a fragment, a line separator closes the
    // current paragraph and opens one with the same alignment, while a paragraph separator, an
    // object replacement character or U+FDD0/U+FDD1 is dropped. For example, a centred block "ab",
    // line separator, "cd" gives two centred paragraphs, "ab" and "cd".
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const RtfAlignment align = rtf_alignment(block.blockFormat().alignment());
        RtfParagraph para;
        para.alignment = align;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const RtfCharFormat format = rtf_char_format(fragment.charFormat(), fallback);
            const QString text = fragment.text();
            qsizetype start = 0;
            // Letting i reach text.size() flushes the stretch after the last cut; the piece
            // appended may be empty.
            for (qsizetype i = 0; i <= text.size(); ++i) {
                const bool end = i == text.size();
                const QChar ch = end ? QChar() : text[i];
                if (!end && ch != QChar::LineSeparator && ch != QChar::ParagraphSeparator
                    && ch != QChar::ObjectReplacementCharacter && ch != QChar(0xFDD0) && ch != QChar(0xFDD1))
                    continue;
                para.append(text.mid(start, i - start), format);
                if (!end && ch == QChar::LineSeparator) {
                    model.paragraphs.append(para);
                    para = RtfParagraph{};
                    para.alignment = align;
                }
                start = i + 1;
            }
        }
        model.paragraphs.append(para);
    }
    // Ensures at least one paragraph even when no block was visited.
    if (model.paragraphs.isEmpty())
        model.paragraphs.append(RtfParagraph{});
    return model;
}

} // namespace korvane::site
