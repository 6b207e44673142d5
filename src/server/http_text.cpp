/*
 * Turns request text into values and builds the fixed parts of HTTP answers: case-insensitive
 * search, percent-decoding, splitting query fields, looking up a type from an extension, the
 * header block and the page frames. Headers passes each field's name and value through Unescape
 * and then PlusToSpace. header_block writes its status line and headers into one buffer sized
 * before writing. The only state kept between calls is the tables built on first use.
 */
#include "server/http_text.h"

#include "core/text.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

namespace korvane::server {

namespace {
// Gives the value 0 to 15 of one hex digit in either case, or -1, which Unescape takes as a
// malformed escape.
int hex_value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The simple case folding of `c` where it lands on an ASCII letter; other
// characters are left as they are, and fold onto nothing an ASCII needle
// holds.
char16_t fold_to_ascii(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return char16_t(c + (u'a' - u'A'));
    if (c == u'\u017F') // long s
        return u's';
    if (c == u'\u212A') // Kelvin sign
        return u'k';
    return c;
}
} // namespace

// Finds the first position at or after `from` where `needle` occurs. Only the text is folded, so
// from its second character on a needle letter matches only if it is lower-case. A `from` outside
// 0..size gives -1, and an empty needle gives `from`. Example: "browser=no" in "?Browser=NO"
// matches at 1, where 'B' passes as the upper form of the first letter and 'N' folds to 'n'.
qsizetype index_nocase(QStringView text, QLatin1String needle, qsizetype from)
{
    const qsizetype n = needle.size();
    if (from < 0 || from > text.size())
        return -1;
    if (n == 0)
        return from;
    const char16_t* s = text.utf16();
    const char* t = needle.data();
    const auto first = char16_t(static_cast<unsigned char>(t[0]));
    // The few characters that fold onto the first one, looked for directly.
    const char16_t upper = first >= u'a' && first <= u'z' ? char16_t(first - (u'a' - u'A')) : first;
    // Only s and k have a non-ASCII character that folds onto them, so for any other first letter
    // `other` is that letter itself.
    const char16_t other = first == u's' ? u'\u017F' : first == u'k' ? u'\u212A' : first;
    for (qsizetype i = from; i + n <= text.size(); ++i) {
        const char16_t c = s[i];
        if (c != first && c != upper && c != other)
            continue;
        qsizetype j = 1;
        while (j < n && fold_to_ascii(s[i + j]) == char16_t(static_cast<unsigned char>(t[j])))
            ++j;
        if (j == n)
            return i;
    }
    return -1;
}

// Decodes %XX escapes one byte at a time, and each byte becomes one character through from_ansi.
// "%%" gives one '%' without reading any hex digits. An escape that is cut short or has a non-hex
// digit makes the whole text fail: "a%4" and "a%G1" both give nullopt.
std::optional<QString> Unescape(QStringView s)
{
    // Text with no '%' is returned unchanged, without the character-by-character copy.
    if (!s.contains(u'%'))
        return s.toString();
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != u'%') {
            out += s[i];
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // Two characters must follow the '%'. At i = size-2 only one is left.
        if (i + 2 >= s.size())
            return std::nullopt;
        const int hi = hex_value(s[i + 1]);
        const int lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // hi*16+lo is between 0 and 255. For example, "%4A" gives 74.
        const char byte = static_cast<char>(hi * 16 + lo);
        out += core::from_ansi(&byte, 1);
        i += 2;
    }
    return out;
}

QString PlusToSpace(QString s)
{
    s.replace(u'+', u' ');
    return s;
}

// Replaces each escape sequence listed in the table with its single letter. Every sequence starts
// with "%C", so text without that is returned before the table is scanned.
QString convert_accent(QString s)
{
    if (!s.contains(QLatin1String("%C")))
        return s;
    static const struct { const char* escape; char16_t letter; } table[] = {
        {"%C3%A9", u'\u00E9'}, {"%C3%A8", u'\u00E8'}, {"%C3%A0", u'\u00E0'}, {"%C3%A7", u'\u00E7'},
        {"%C3%B9", u'\u00F9'}, {"%C3%BB", u'\u00FB'}, {"%C3%B4", u'\u00F4'}, {"%C2%B5", u'\u00B5'},
        {"%C3%AA", u'\u00EA'}, {"%C3%AE", u'\u00EE'}, {"%C3%A2", u'\u00E2'}, {"%C3%B6", u'\u00F6'},
        {"%C3%AB", u'\u00EB'}, {"%C3%AF", u'\u00EF'}, {"%C3%BF", u'\u00FF'}, {"%C3%A4", u'\u00E4'},
        {"%C3%BC", u'\u00FC'}, {"%C2%A3", u'\u00A3'},
    };
    for (const auto& row : table)
        s.replace(QLatin1String(row.escape), QString(QChar(row.letter)));
    return s;
}

// Splits `name=value&name=value`, starting at `start`, into decoded fields. A negative `start`, or
// no '=' after it, gives no fields. A name runs to the next '=' and its value to the next '&'
// after that, so "a&b=1" gives one field named "a&b". Fields beyond kMaxChamps are still parsed
// but dropped.
std::vector<Champ> Headers(QStringView text, qsizetype start)
{
    std::vector<Champ> out;
    if (start < 0 || text.indexOf(u'=', start) < 0)
        return out;
    auto decode = [](QStringView v) {
        // A field that cannot be decoded keeps its raw text.
        return PlusToSpace(Unescape(v).value_or(v.toString()));
    };
    qsizetype pos = start;
    while (pos <= text.size()) {
        const qsizetype eq = text.indexOf(u'=', pos);
        if (eq < 0)
            break;
        const qsizetype amp = text.indexOf(u'&', eq);
        QStringView name = text.mid(pos, eq - pos);
        QStringView value = amp < 0 ? text.mid(eq + 1) : text.mid(eq + 1, amp - eq - 1);
        // Only the last value loses its trailing spaces, so "x=1  " gives "1". Earlier values keep
        // theirs.
        if (amp < 0) {
            qsizetype e = value.size();
            while (e > 0 && value[e - 1] == u' ')
                --e;
            value = value.left(e);
        }
        if (static_cast<int>(out.size()) < kMaxChamps)
            out.push_back({decode(name), decode(value)});
        if (amp < 0)
            break;
        pos = amp + 1;
    }
    return out;
}

QString MimeType(QStringView ext)
{
    struct Row {
        std::initializer_list<const char*> exts;
        const char* type;
    };
    static const Row table[] = {
        {{"htm", "html", "xml", "xhtml"}, "text/html"},
        {{"jpeg", "jpg"}, "image/jpeg"},
        {{"gif"}, "image/gif"},
        {{"png"}, "image/png"},
        {{"bmp"}, "image/x-xbitmap"},
        {{"tif", "tiff"}, "image/x-tiff"},
        {{"txt", "c", "cc", "c++", "h", "text", "tex", "pl"}, "text/plain"},
        {{"snd", "au", "mp3"}, "audio/basic"},
        {{"aifc", "aiff"}, "audio/x-aiff"},
        {{"wav"}, "audio/x-wav"},
        {{"mpg", "mpeg"}, "video/mpeg"},
        {{"tar", "uu", "saveme", "dump", "bin", "zip"}, "application/octet-stream"},
        {{"ps"}, "applications/postscript"},
        {{"mime"}, "message/rfc822"},
        {{"hdf"}, "application/x-hdf"},
        {{"cdf", "nc"}, "application/x-netcdf"},
        {{"dvi"}, "application/x-dvi"},
        {{"xwd"}, "image/x-xwd"},
        {{"rgb"}, "image/x-rgb"},
        {{"rtf"}, "application/x-rtf"},
        {{"pdf"}, "application/x-pdf"},
        {{"src", "wsrc"}, "application/x-wais-source"},
        {{"doc"}, "application/msword"},
        {{"class", "exe", "asp"}, "application/octet-stream"},
        {{"js"}, "application/x-javascript"},
    };
    constexpr std::size_t rows = sizeof table / sizeof table[0];
    // Made once: a copy of a kept text costs no allocation, and this runs
    // for every file served.
    static const std::array<QString, rows> types = [] {
        std::array<QString, rows> t;
        for (std::size_t i = 0; i < rows; ++i)
            t[i] = QString::fromLatin1(table[i].type);
        return t;
    }();
    // True only when every character matches and the lengths are equal. "jp" fails when it runs
    // out before e's end, and "jpgx" against "jpg" fails the final length check.
    const auto same = [ext](const char* e) {
        qsizetype i = 0;
        for (; e[i] != 0; ++i)
            if (i >= ext.size() || ext[i].unicode() != char16_t(static_cast<unsigned char>(e[i])))
                return false;
        return i == ext.size();
    };
    for (std::size_t i = 0; i < rows; ++i)
        for (const char* e : table[i].exts)
            if (same(e))
                return types[i];
    return QStringLiteral("*/*");
}

// Writes a 200 answer: the status line, the Server, Status, Content-Type and Content-Length
// headers, then the blank line. Each UTF-16 unit of `status` and `contentType` becomes one byte: a
// non-ASCII unit goes through ansi_byte, or becomes '?' when it has none. The fixed texts and up
// to 20 digits come to about 110 bytes, within the 128 reserved, and the buffer is then cut to
// what was written.
QByteArray header_block(QStringView contentType, qint64 length, QStringView status)
{
    // Written straight into one buffer: the texts are almost always ASCII,
    // and this runs for every answer.
    QByteArray h(128 + status.size() + contentType.size(), Qt::Uninitialized);
    char* p = h.data();
    const auto put = [&p](std::string_view text) {
        std::memcpy(p, text.data(), text.size());
        p += text.size();
    };
    const auto put_ansi = [&p](QStringView text) {
        for (const QChar ch : text) {
            const char16_t u = ch.unicode();
            const int b = u < 0x80 ? int(u) : core::ansi_byte(u);
            *p++ = static_cast<char>(b < 0 ? '?' : b);
        }
    };
    put("HTTP/1.0 200 OK\r\nServer: Web-Server/1.0\r\nStatus: ");
    put_ansi(status);
    put(" OK\r\nContent-Type: ");
    put_ansi(contentType);
    put("\r\nContent-Length: ");
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, length);
    put(std::string_view(digits, std::size_t(end - digits)));
    put("\r\n\r\n");
    h.truncate(p - h.constData());
    return h;
}

// Wraps `body` in an HTML page titled kAppTitle, with `title` shown above it in a grey centred
// box. The reserve is only a size hint: a longer page just grows the string.
QString framed_template(QStringView title, QStringView body)
{
    QString page;
    page.reserve(body.size() + 512);
    page += QLatin1String("<HTML><HEAD><META content=\"text/html\" http-equiv=Content-Type><TITLE>");
    page += kAppTitle;
    page += QLatin1String("</TITLE></HEAD>"
                          "<BODY bgcolor=#e7e7e7 marginheight=0 marginwidth=0 topmargin=0 leftmargin=20>"
                          "&nbsp;<br><table border=1 bgcolor=\"#C1C1C1\" align=CENTER><tr><td><font size=3><b>");
    page += title;
    page += QLatin1String("<b></font></td></tr></table><p>");
    page += body;
    page += QLatin1String("</BODY></HTML>");
    return page;
}

// The same wrapping without the title box.
QString plain_template(QStringView body)
{
    QString page;
    page.reserve(body.size() + 64);
    page += QLatin1String("<HTML><HEAD><TITLE>");
    page += kAppTitle;
    page += QLatin1String("</TITLE></HEAD><BODY>");
    page += body;
    page += QLatin1String("</BODY></HTML>");
    return page;
}

// Builds the chat body: a small picture from /stream.mjpg above an applet loaded from
// `chatServerUrl`, with `currentIp` as its channel. If the stream fails, the onerror handler
// clears itself, so it runs once. It then reloads /qelta.jpg every second, adding the current time
// as a query so each request differs from a cached one.
QString chat_page(QStringView chatServerUrl, QStringView currentIp)
{
    // The live picture above the chat, from this server's stream.
    QString page = QStringLiteral("<center><img src=\"/stream.mjpg\" width=160 height=120 alt=\"Webcam\" "
                                  "onerror=\"this.onerror=null;var i=this;setInterval(function(){i.src='/qelta.jpg?'+"
                                  "Date.now()},1000)\"></center>");
    page += QLatin1String("<APPLET CODE=\"fict.AnnoyingChat\" codeBase=\"");
    page += chatServerUrl;
    page += QLatin1String("\" WIDTH=\"100%\" HEIGHT=\"100%\"><param name=channel value=\"");
    page += currentIp;
    page += QLatin1String("\"></APPLET>");
    return page;
}

} // namespace korvane::server
