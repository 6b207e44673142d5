#pragma once

#include <QString>

namespace korvane::site {

// `korvane --build-site`: the whole-site build for a user without the
// generator window. Writes every page folder's catalog and the options file
// of every page folder that lacks one, prints what it did and returns the
// process exit code (0 done, 1 no site folder or a file could not be
// written). Safe beside a running copy of the program: every file is
// replaced whole, never written in place.
int run_build_site_cli(const QString& home);

} // namespace korvane::site
