#pragma once

#include "site/site_files.h"

#include <QString>
#include <QStringList>

namespace korvane::site {

class SiteGenerator;

// What the generator window shows once a page is selected: the page's files,
// its missing defaults created first. The rich text is loaded by the editor
// from page_file(folder, kPageRtfFile).
struct PageSelection {
    QString folder;
    QString ads;
    QString html;
    PageOptions options;
    bool filesOk = true; // false when a default file could not be written
};

PageSelection select_page(const QString& folder);

// The window's start: a whole-site build (catalogs, missing options files),
// the root page's defaults, and the root page selected.
PageSelection initialise_site(SiteGenerator& generator);

// The SAVE command: the visible text box replaces the page's HTML code or
// advertisement file. False when no page is selected or the write failed.
enum class PageText { HtmlCode, Ads };
bool save_page_text(const QString& selectedFolder, PageText which, const QString& text);

// The rows of the generation log list: one per "@@"-ended entry, each the
// entry up to its first ";", trimmed.
QStringList generation_log_rows(const QString& log);

} // namespace korvane::site
