/*
 * Prepares what the generator window shows and saves for a page, and turns the generation log into
 * list rows. Each page is read only after its missing default files have been created.
 */
#include "site/page_editing.h"

#include "site/site_generator.h"

#include "core/text.h"

namespace korvane::site {

PageSelection select_page(const QString& folder)
{
    PageSelection page;
    page.folder = folder;
    page.filesOk = CreateDefaultFiles(folder);
    page.ads = LireFile(page_file_on_disk(folder, QLatin1String(kAdsFile)));
    page.html = LireFile(page_file_on_disk(folder, QLatin1String(kHtmlFile)));
    page.options = read_page_options(folder);
    return page;
}

PageSelection initialise_site(SiteGenerator& generator)
{
    const BuildReport report = generator.build_site();
    PageSelection page = select_page(generator.rootPath());
    page.filesOk = page.filesOk && report.failures.isEmpty();
    return page;
}

bool save_page_text(const QString& selectedFolder, PageText which, const QString& text)
{
    if (selectedFolder.isEmpty())
        return false;
    const auto name = which == PageText::HtmlCode ? kHtmlFile : kAdsFile;
    return EcrireFile(page_file_on_disk(selectedFolder, QLatin1String(name)), text);
}

QStringList generation_log_rows(const QString& log)
{
    QStringList rows;
    const QStringList pieces = log.split(QStringLiteral("@@"));
    // The piece after the last "@@" is never a row, so an unfinished entry is left out. For
    // example, "a;x@@ b @@tail" gives the rows "a" and "b", and an empty log gives none.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        const qsizetype semicolon = piece.indexOf(u';');
        rows << core::trim_spaces(semicolon < 0 ? QStringView(piece) : QStringView(piece).left(semicolon));
    }
    return rows;
}

} // namespace korvane::site
