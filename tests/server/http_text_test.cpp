/*
 * Tests the request text helpers against fixed tables: percent unescaping, folding of UTF-8
 * escapes, splitting of query and form fields, MIME types by extension, the response header bytes,
 * the two HTML page templates and the case-insensitive search. Each table test runs every row and
 * tags a failure with that row's input, so one bad row does not hide the others.
 */
#include "server/http_text.h"

#include <gtest/gtest.h>

using namespace korvane::server;

TEST(Unescape, Table)
{
    const struct { const char16_t* in; const char16_t* out; } rows[] = {
        {u"plain", u"plain"},
        {u"Menu%201", u"Menu 1"},
        {u"%%41", u"%41"},          // doubled percent sign, then plain text
        {u"caf%E9", u"caf\u00e9"},   // single-byte code page
        {u"%80", u"\u20ac"},         // Windows-1252, not Latin-1
        {u"a%2Fb", u"a/b"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Unescape(r.in).value_or(QStringLiteral("<fail>")), QString::fromUtf16(r.out)) << QString::fromUtf16(r.in).toStdString();
    // Malformed escapes are refused as a whole rather than copied through. The cases are non-hex
    // digits, a single digit left at the end, and a lone percent sign.
    for (const char16_t* bad : {u"%zz", u"abc%4", u"%"})
        EXPECT_FALSE(Unescape(bad).has_value()) << QString::fromUtf16(bad).toStdString();
}

TEST(ConvertAccent, Utf8EscapesBecomeLettersBeforeUnescape)
{
    // Only the uppercase hex pairs that form UTF-8 sequences are joined into letters; the
    // lowercase trailing escape is expected back unchanged.
    EXPECT_EQ(convert_accent(QStringLiteral("caf%C3%A9_%C3%BC%C2%A3%c3%a9")), QString::fromUtf16(u"caf\u00e9_\u00fc\u00a3%c3%a9"));
}

TEST(HeadersFields, QueryAndForm)
{
    // The fields are read after the question mark. In the value, a plus becomes a space and %21 is
    // unescaped.
    auto f = Headers(u"/x?a=1&b=x+y%21", 3);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].Nom, "a");
    EXPECT_EQ(f[0].Valeur, "1");
    EXPECT_EQ(f[1].Nom, "b");
    EXPECT_EQ(f[1].Valeur, "x y!");

    // Without a question mark the whole text is treated as the form body, and the trailing spaces
    // do not end up in the last value.
    f = Headers(u"name=Jean+Dupont&city=Paris%2C+FR   ", 0);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].Valeur, "Jean Dupont");
    EXPECT_EQ(f[1].Valeur, "Paris, FR");
    // Text without any name=value pair yields no fields.
    EXPECT_EQ(Headers(u"no fields here", 0).size(), 0u);
    EXPECT_EQ(Headers(u"a=%2B", 0)[0].Valeur, " "); // an escaped plus ends as a space too

    QString many;
    for (int i = 0; i < 300; ++i)
        many += QStringLiteral("k%1=v&").arg(i);
    // Of 300 pairs, the parser is expected to keep 255.
    EXPECT_EQ(Headers(many, 0).size(), 255u);
}

TEST(MimeTypes, Table)
{
    const struct { const char16_t* ext; const char* type; } rows[] = {
        {u"html", "text/html"}, {u"xhtml", "text/html"}, {u"jpg", "image/jpeg"},
        {u"bmp", "image/x-xbitmap"}, {u"c++", "text/plain"}, {u"zip", "application/octet-stream"},
        {u"ps", "applications/postscript"}, {u"exe", "application/octet-stream"},
        {u"js", "application/x-javascript"}, {u"xyz", "*/*"}, {u"HTML", "*/*"}, {u"", "*/*"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(MimeType(r.ext), QLatin1String(r.type)) << QString::fromUtf16(r.ext).toStdString();
}

TEST(HeaderBlock, ExactBytes)
{
    // With no status given, the block is expected to say 200 OK and to end with the blank line
    // that separates headers from body.
    EXPECT_EQ(header_block(u"text/html", 12),
              QByteArray("HTTP/1.0 200 OK\r\nServer: Web-Server/1.0\r\nStatus: 200 OK\r\nContent-Type: text/html\r\n"
                         "Content-Length: 12\r\n\r\n"));
}

TEST(Templates, FramedAndPlain)
{
    EXPECT_EQ(plain_template(u"x"), "<HTML><HEAD><TITLE>Korvane</TITLE></HEAD><BODY>x</BODY></HTML>");
    EXPECT_EQ(framed_template(u"MARIE", u"x"),
              "<HTML><HEAD><META content=\"text/html\" http-equiv=Content-Type><TITLE>Korvane</TITLE></HEAD>"
              "<BODY bgcolor=#e7e7e7 marginheight=0 marginwidth=0 topmargin=0 leftmargin=20>&nbsp;<br><table "
              "border=1 bgcolor=\"#C1C1C1\" align=CENTER><tr><td><font size=3><b>MARIE<b></font></td></tr></table>"
              "<p>x</BODY></HTML>");
}

// The request's own case-insensitive search answers as Qt's does, including
// for the two letters outside ASCII that fold onto ASCII ones.
TEST(IndexNocase, AnswersAsQtDoes)
{
    const struct { const char16_t* text; const char* needle; qsizetype from; } rows[] = {
        {u"GET /Stream.MJPG HTTP/1.0", "stream.mjpg", 0},
        {u"GET /stream.mjp HTTP/1.0", "stream.mjpg", 0},
        {u"GET /x HTTP/1.0 http/1.1", "http/1.", 6},
        {u"GET /x HTTP/1.0 http/1.1", "http/1.", 7},
        {u"GET HTTP/1.0", "http/1.", 6},
        {u"qelta", "qelta.jpg", 0},
        {u"ssqelta.jpgqelta.jpg", "qelta.jpg", 3},
        {u"/QELTA.JPG", "qelta.jpg", 0},
        {u"/\u017Fmallqelta.jpg", "smallqelta.jpg", 0},      // long s
        {u"javacam.cla\u017F\u017F", "javacam.class", 0},
        {u"\u212Aelvin", "kelvin", 0},                          // Kelvin sign
        {u"\u00C9t\u00E9", "ete", 0},                           // accents are not letters of ASCII
        {u"ab", "b", 2},
        {u"ab", "", 2},
        {u"ab", "b", 3},
        {u"", "a", 0},
    };
    for (const auto& r : rows) {
        const QStringView text(r.text);
        const QLatin1String needle(r.needle);
        // Qt's own case-insensitive QStringView::indexOf is the reference, so each row needs only
        // its input, including a start past the end and an empty needle.
        EXPECT_EQ(index_nocase(text, needle, r.from), text.indexOf(needle, r.from, Qt::CaseInsensitive))
            << text.toString().toStdString() << " / " << r.needle << " from " << r.from;
    }
}

TEST(HeaderBlock, TypesAndStatusInWindows1252)
{
    // The rows check a zero length, a length beyond 32 bits written in full, and a type whose last
    // character has no Windows-1252 byte and so is expected as a question mark.
    const struct { const char16_t* type; qint64 length; const char16_t* status; QByteArray middle; } rows[] = {
        {u"image/jpeg", 0, u"200", "Status: 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 0"},
        {u"text/html", 123456789012, u"404", "Status: 404 OK\r\nContent-Type: text/html\r\nContent-Length: 123456789012"},
        {u"t/\u00E9\u20AC\u4E00", 7, u"200", "Status: 200 OK\r\nContent-Type: t/\xE9\x80?\r\nContent-Length: 7"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(header_block(r.type, r.length, r.status),
                  "HTTP/1.0 200 OK\r\nServer: Web-Server/1.0\r\n" + r.middle + "\r\n\r\n")
            << r.middle.toStdString();
}
