// East Asian text as office suites write it: after \dbch the size, bold and
// italic of the double-byte text are the associated properties \afs, \ab and
// \ai, while \fs, \b and \i describe the Latin text beside it.
#include "site/rtf_reader.h"
#include "site/rtf_to_html.h"

#include "site_test_util.h"

#include <gtest/gtest.h>

using namespace korvane::site;

namespace {

// A paragraph as LibreOffice starts it: the Asian font and size after
// \dbch, the complex-script font mislabelled there too, Latin last.
const QByteArray kHead = "{\\rtf1\\ansi\\deff3{\\fonttbl{\\f3\\froman Liberation Serif;}{\\f5\\fnil Noto Sans CJK SC;}"
                         "{\\f6\\fnil Lohit Devanagari;}}"
                         "\\pard\\plain \\s0\\dbch\\af5\\langfe2052\\dbch\\af6\\afs24\\alang1081\\loch\\f3\\hich\\af3"
                         "\\fs24\\lang1036\\ql ";

struct Row {
    const char* description;
    QByteArray body;
    double size;
    bool bold;
    bool italic;
};

// The run holding `text` (runs of equal format are merged).
const RtfRun* run_of(const RtfDocument& d, const QString& text)
{
    for (const RtfParagraph& p : d.paragraphs)
        for (const RtfRun& r : p.runs)
            if (r.text.contains(text))
                return &r;
    return nullptr;
}

} // namespace

TEST(RtfReaderDbch, AssociatedPropertiesFormatEastAsianText)
{
    const QString cjk = QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"); // two Han characters
    const Row rows[] = {
        {"size, bold and italic of the Asian text", "{\\dbch\\afs36\\ab\\ai\\rtlch \\ltrch\\dbch \\u26085\\'3f\\u26412\\'3f}",
         18, true, true},
        {"the paragraph's Asian size when the run sets none", "{\\rtlch \\ltrch\\dbch \\u26085\\'3f\\u26412\\'3f}", 12,
         false, false},
        {"Latin size and bold do not reach Asian text that has its own",
         "{\\fs48\\b\\dbch\\afs20\\ab0\\rtlch \\ltrch\\dbch \\u26085\\'3f\\u26412\\'3f}", 10, false, false},
        {"without associated emphasis the Asian text follows \\b and \\i",
         "{\\b\\i\\rtlch \\ltrch\\dbch \\u26085\\'3f\\u26412\\'3f}", 12, true, true},
        {"properties after \\rtlch are the complex script's",
         "{\\rtlch\\afs60\\ab\\ai \\ltrch\\dbch \\u26085\\'3f\\u26412\\'3f}", 12, false, false},
        {"\\plain forgets the Asian format",
         "{\\dbch\\afs40\\ab\\plain\\dbch \\u26085\\'3f\\u26412\\'3f}", 12, false, false},
    };
    for (const Row& row : rows) {
        const RtfDocument doc = RtfReader::read(kHead + row.body + "{\\rtlch \\ltrch\\loch  Latin}\\par}").document;
        const RtfRun* asian = run_of(doc, cjk);
        ASSERT_NE(asian, nullptr) << row.description;
        EXPECT_EQ(asian->format.size, row.size) << row.description;
        EXPECT_EQ(asian->format.bold, row.bold) << row.description;
        EXPECT_EQ(asian->format.italic, row.italic) << row.description;
        // The Latin text after it keeps its own format.
        const RtfRun* latin = run_of(doc, "Latin");
        ASSERT_NE(latin, nullptr) << row.description;
        EXPECT_EQ(latin->format.size, 12.0) << row.description;
        EXPECT_FALSE(latin->format.bold) << row.description;
    }
}

TEST(RtfReaderDbch, PageKeepsTheFormatOfAsianText)
{
    const QString html = ConvertTextRtfToHTML(
        kHead + "{\\dbch\\afs36\\ab\\ai\\rtlch \\ltrch\\dbch \\u26085\\'3f\\u26412\\'3f}\\par}");
    EXPECT_TRUE(html.contains("<I><B><FONT FACE='Liberation serif' Style=\"font-size:18pt;\" Color='#000000'>&#26085&#26412"))
        << html.toStdString();
}
