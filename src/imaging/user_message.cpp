/*
 * Sends each message to the installed sink, or, while none is set, writes it as one line to stderr
 * with the caption and ": " in front when a caption is given.
 */
#include "imaging/user_message.h"

#include <cstdio>

namespace korvane::imaging {

namespace {
MessageSink& sink()
{
    static MessageSink s;
    return s;
}
} // namespace

void set_message_sink(MessageSink s)
{
    sink() = std::move(s);
}

void show_message(const QString& text, const QString& caption, MessageIcon icon)
{
    // An empty function object counts as no sink.
    if (sink()) {
        sink()(text, caption, icon);
        return;
    }
    const QByteArray line = (caption.isEmpty() ? text : caption + QStringLiteral(": ") + text).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
}

} // namespace korvane::imaging
