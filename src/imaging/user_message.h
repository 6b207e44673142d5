#pragma once

#include <QString>

#include <functional>

namespace korvane::imaging {

enum class MessageIcon { None, Critical, Warning, Information };

// Where the program's message boxes go. The desktop program installs a sink
// that shows a QMessageBox; without a display (and until a sink is set) the
// texts go to stderr. Tests install a sink that records them.
using MessageSink = std::function<void(const QString& text, const QString& caption, MessageIcon icon)>;

void set_message_sink(MessageSink sink);
void show_message(const QString& text, const QString& caption = {}, MessageIcon icon = MessageIcon::None);

} // namespace korvane::imaging
