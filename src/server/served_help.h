#pragma once

#include <QString>

namespace korvane::server {

// What the server answers and the settings that change it, for --help.
QString served_help();

} // namespace korvane::server
