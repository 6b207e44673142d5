#pragma once

#include <QIcon>
#include <QString>

namespace korvane::site {

// The pictures of the editor's buttons (`ImOpen` to `ImColor`), drawn when
// the editor starts, so no image file has to travel with the program. `key`
// is the button's key ("OPEN", "BOLD", ...); an unknown key gives a blank.
QIcon tool_icon(const QString& key);

} // namespace korvane::site
