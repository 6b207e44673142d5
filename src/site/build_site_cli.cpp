/*
 * Runs a whole-site build from the command line: it checks that the site folder exists, builds it
 * with SiteGenerator, prints the report's counts to standard output and lists every path that
 * could not be written on standard error.
 */
#include "site/build_site_cli.h"

#include "site/site_generator.h"

#include "core/home.h"

#include <QFileInfo>
#include <QTextStream>

namespace korvane::site {

int run_build_site_cli(const QString& home)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QString root = core::site_root(home);
    // A missing site folder is reported before any generator is constructed, and the status is 1.
    if (!QFileInfo(root).isDir()) {
        err << "No web site folder to build: " << root << " does not exist.\n";
        err.flush();
        return 1;
    }

    SiteGenerator generator(root);
    const BuildReport report = generator.build_site();
    out << "Built the web site in " << root << "\n"
        << "  page folders: " << report.folders << "\n"
        << "  picture catalogs written: " << report.catalogsWritten << "\n"
        << "  picture catalogs removed (no pictures): " << report.catalogsRemoved << "\n"
        << "  options files created: " << report.optionsCreated << "\n";
    out.flush();
    // The counts are printed and flushed first, even when writes failed; any failure then turns
    // the exit status into 1 after all the failed paths are listed.
    for (const QString& path : report.failures)
        err << "Could not write " << path << "\n";
    if (!report.failures.isEmpty()) {
        err << report.failures.size() << " file(s) could not be written; the site is incomplete.\n";
        err.flush();
        return 1;
    }
    return 0;
}

} // namespace korvane::site
