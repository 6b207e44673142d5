// libFuzzer target for the RTF reader, the page converter and the writer.
// Any input must read without crashing or hanging, convert to HTML, and the
// document read must come back unchanged through the writer.
#include "site/rtf_reader.h"
#include "site/rtf_to_html.h"
#include "site/rtf_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace korvane::site;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                     static_cast<qsizetype>(size));
    const RtfReadResult first = RtfReader::read(input);
    if (first.document.paragraphs.isEmpty())
        std::abort();
    const QString html = ConvertTextRtfToHTML(first.document);
    // The page converter reads paragraph by paragraph without keeping the
    // document; it must give exactly the same page.
    if (ConvertTextRtfToHTML(input) != html)
        std::abort();
    // Every character outside markup is a reference: nothing needs more
    // than Windows-1252 to travel.
    for (QChar c : html)
        if (c.unicode() >= 0x80)
            std::abort();
    if (first.status != RtfReadStatus::Ok)
        return 0;
    const QByteArray written = RtfWriter::write(first.document);
    const RtfReadResult second = RtfReader::read(written);
    if (second.status != RtfReadStatus::Ok || !(second.document == first.document)) {
        std::fprintf(stderr, "round trip changed the document:\n%s\n", written.constData());
        std::abort();
    }
    return 0;
}
