#pragma once

#include <QByteArray>
#include <QString>

namespace korvane::site {

// Decodes the 8-bit text of an RTF file. Documents name their code page
// (\ansicpg, default 1252) and fonts may name another one through their
// character set; single-byte pages decode byte by byte through a table,
// double-byte pages (Japanese, Chinese, Korean) a whole byte string at once.
class RtfCodepage
{
public:
    explicit RtfCodepage(int codepage = 1252);

    int number() const { return m_number; }
    bool isDoubleByte() const { return m_doubleByte; }
    // Single-byte pages only.
    QChar decodeByte(unsigned char b) const
    {
        return b < 0x80 ? QChar(b) : QChar(m_high[b - 0x80]);
    }
    QString decode(const QByteArray& bytes) const;

    // The code page a font's \fcharset implies, or 0 for "the document's".
    static int forCharset(int charset);
    // The pages documents name in practice; any other number reads as 1252.
    static int normalise(int codepage);

private:
    int m_number = 1252;
    bool m_doubleByte = false;
    char16_t m_high[128] = {};
};

} // namespace korvane::site
