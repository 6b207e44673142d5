// libFuzzer target: arbitrary bytes through the directory service's parsers
// (request head, query, upload form, upload names), which see everything a
// caller sends before any database or file is touched.
#include "service/exchanges.h"
#include "service/http_request.h"
#include "service/query.h"
#include "service/upload.h"

#include <cstdint>

using namespace korvane::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const HeadResult h = parse_head(bytes);
    if (h.status == HeadStatus::Complete) {
        if (h.head.headSize <= 0 || h.head.headSize > bytes.size() || h.head.contentLength < 0)
            __builtin_trap();
        if (const auto q = parse_query(h.head.query)) {
            const QString login = QString::fromLatin1(q->value("username"));
            if (login_shape_ok(login) && login.contains(u'/'))
                __builtin_trap();
            ipv4_shape_ok(QString::fromLatin1(q->value("ip")));
        }
    }
    UploadRefusal why = UploadRefusal::None;
    if (const auto form = parse_upload_form(bytes, &why)) {
        if (form->content.size() > kMaxPicture || !form->content.startsWith("\xFF\xD8\xFF"))
            __builtin_trap();
        if (const auto parts = confined_parts(form->remotePath, form->remoteFileName, &why)) {
            for (const QString& p : *parts) {
                if (p.isEmpty() || p == u".." || p.contains(u'/') || p.contains(u'\\') || p.contains(QChar(0)))
                    __builtin_trap();
            }
        }
    }
    // The names alone, from two halves of the input.
    const qsizetype half = bytes.size() / 2;
    confined_parts(bytes.first(half).toByteArray(), bytes.sliced(half).toByteArray(), &why);
    registration_answer(QString::fromLatin1(bytes.first(std::min<qsizetype>(bytes.size(), 20)).toByteArray()));
    return 0;
}
