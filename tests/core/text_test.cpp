/*
 * Checks the text helpers: round trips between QString and Windows-1252 bytes, HTML escaping, and
 * trimming of spaces.
 */
#include "core/text.h"

#include <gtest/gtest.h>

using namespace korvane::core;

TEST(Ansi, RoundTripsWindows1252)
{
    const QString text = QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \xC5\x93 \xE2\x80\x9C");
    const QByteArray bytes = to_ansi(text);
    EXPECT_EQ(bytes, QByteArray("caf\xE9 \x80 \x9C \x93"));
    EXPECT_EQ(from_ansi(bytes), text);
    // A character that to_ansi cannot encode comes out as ?.
    EXPECT_EQ(to_ansi(QString::fromUtf8("\xE4\xB8\xAD")), QByteArray("?"));
    // Unused bytes survive a round trip.
    EXPECT_EQ(to_ansi(from_ansi(QByteArray("\x81\x8D", 2))), QByteArray("\x81\x8D", 2));
}

TEST(Html, EscapesMarkup)
{
    EXPECT_EQ(html_escape(u"<script>alert('x') & \"y\"</script>"),
              "&lt;script&gt;alert(&#39;x&#39;) &amp; &quot;y&quot;&lt;/script&gt;");
}

TEST(Trim, OnlySpaces)
{
    // Only spaces are trimmed, so the tab that they enclose stays.
    EXPECT_EQ(trim_spaces(u"  a b \t "), "a b \t");
    EXPECT_EQ(rtrim_spaces(u" x  "), " x");
}
