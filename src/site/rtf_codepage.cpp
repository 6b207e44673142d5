/*
 * Decodes 8-bit RTF text for one code page: numbers outside the handled set become 1252,
 * single-byte pages get a table of their upper 128 bytes filled once through QStringDecoder, and
 * double-byte pages are decoded whole by a fresh decoder on each call. A page the system cannot
 * decode, or whose upper half does not give exactly 128 characters, falls back to 1252, built
 * through core::from_ansi.
 */
#include "site/rtf_codepage.h"

#include "core/text.h"

#include <QStringDecoder>

namespace korvane::site {

namespace {

// Names pages for QStringDecoder; unlisted ones get a "windows-" prefix, so 1251 becomes
// "windows-1251".
QByteArray decoderName(int codepage)
{
    switch (codepage) {
    case 437: return "IBM437";
    case 850: return "IBM850";
    case 10000: return "macintosh";
    case 932: return "windows-932";
    case 936: return "GBK";
    case 949: return "windows-949";
    case 950: return "Big5";
    case 1361: return "johab";
    default: return "windows-" + QByteArray::number(codepage);
    }
}

bool isDoubleByteCodepage(int codepage)
{
    return codepage == 932 || codepage == 936 || codepage == 949 || codepage == 950
        || codepage == 1361;
}

} // namespace

RtfCodepage::RtfCodepage(int codepage)
{
    codepage = normalise(codepage);
    m_doubleByte = isDoubleByteCodepage(codepage);
    if (codepage != 1252 && !m_doubleByte) {
        QStringDecoder decoder(decoderName(codepage).constData());
        if (decoder.isValid()) {
            char bytes[128];
            for (int i = 0; i < 128; ++i)
                bytes[i] = static_cast<char>(0x80 + i);
            const QString high = decoder.decode(QByteArrayView(bytes, 128));
            // Any other length would misalign the table against the bytes, so such a page drops to
            // 1252 below.
            if (high.size() == 128) {
                m_number = codepage;
                for (int i = 0; i < 128; ++i)
                    m_high[i] = high[i].unicode();
                return;
            }
        }
    } else if (m_doubleByte) {
        QStringDecoder decoder(decoderName(codepage).constData());
        if (decoder.isValid()) {
            m_number = codepage;
            return;
        }
        // Without a decoder the page reads through the single-byte 1252 table below, so decodeByte
        // works for it.
        m_doubleByte = false;
    }
    // Windows-1252, also for every page this system cannot decode.
    m_number = 1252;
    char bytes[128];
    for (int i = 0; i < 128; ++i)
        bytes[i] = static_cast<char>(0x80 + i);
    const QString high = core::from_ansi(bytes, 128);
    for (int i = 0; i < 128; ++i)
        m_high[i] = high[i].unicode();
}

// Single-byte text maps one byte to one QChar; double-byte text needs the whole string, since one
// character may take two bytes.
QString RtfCodepage::decode(const QByteArray& bytes) const
{
    if (m_doubleByte) {
        QStringDecoder decoder(decoderName(m_number).constData());
        return decoder.decode(bytes);
    }
    QString out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = decodeByte(static_cast<unsigned char>(bytes[i]));
    return out;
}

int RtfCodepage::normalise(int codepage)
{
    switch (codepage) {
    case 437: case 850: case 874: case 932: case 936: case 949: case 950:
    case 1250: case 1251: case 1252: case 1253: case 1254: case 1255: case 1256:
    case 1257: case 1258: case 1361: case 10000:
        return codepage;
    default:
        return 1252;
    }
}

// Unlisted charsets give 0, which callers replace with the document's page; for example, 128 gives
// 932 and 204 gives 1251.
int RtfCodepage::forCharset(int charset)
{
    switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 437;
    default: return 0; // ANSI, default, symbol and the rest: the document's page
    }
}

} // namespace korvane::site
