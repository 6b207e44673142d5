#pragma once

#include <QByteArray>
#include <QString>

namespace korvane::site {

// The values a generated page shows that do not come from the page folder.
struct PageContext {
    QString programTitle = QStringLiteral("Korvane");
    // The machine's public address; "" means it is not known yet.
    QString currentIP;
    // The port links name. Pages always named 801; a server that had to
    // listen elsewhere passes its own port so the links still work.
    int port = 801;
    int imageWidth = 0;
    QString userLogin;
    // The webmaster's address ("Email") and the site title ("Title").
    QString email;
    QString title;
    // Host of the directory web service (logo, the all-webcams list).
    QString directoryHost = QStringLiteral("directory.korvane.example");
    // The credit line's link.
    QString makerSite = QStringLiteral("http://www.korvane.example/");
    QString makerName = QStringLiteral("Korvane");

    // "http://<address>:<port>"
    QString base() const;

    friend bool operator==(const PageContext&, const PageContext&) = default;
};

inline constexpr auto kNoAddressPage =
    "<center><h3>Sorry, webserver configuration at this moment. Please wait</h3></center>";

// One row of the left menu for the page folder `rel` ("Menu 1/Menu 11/") at
// menu depth `depth` (2 for a first-level folder, at most 5).
QString menu_row(const QString& name, const QString& rel, int depth, const PageContext& ctx);

// rel: `key` with the site root removed; depth: 1 + the number of '/' in
// rel, at most 5.
QString menu_rel(const QString& key, const QString& rootPath);
int menu_depth(QStringView rel);

QString style_block();
QString script_block();
// The picture gallery that reads the catalog's data island.
QString gallery_script();
QString credit_line(const PageContext& ctx);
QString webcam_block(const PageContext& ctx);
QString logo_image(const PageContext& ctx);
// `catalog` is the catalog file's text; its line ends are dropped.
QString data_island(const QString& catalog);

// The menu with HOME first and the counter last, inside the left column.
QString left_column(const QString& menuRows, const QString& counter, const PageContext& ctx);

// `richText` is the converted rich text, `""` drops the section.
QString rich_text_section(const QString& richText);
// `ads` is the advertisement file's text, "" for the default text.
QString ads_block(const QString& ads);
// `code` is the page's HTML code file text, unescaped; markup stays, other
// characters become numeric references. "" gives the default text.
QString html_section(const QString& code);

struct PageSections {
    QString dataIsland;
    QString leftColumn;
    QString adsBlock;
    QString htmlSection;
    QString richTextSection;
    QString images;

    friend bool operator==(const PageSections&, const PageSections&) = default;
};

QString assemble_page(const PageSections& sections, const PageContext& ctx);

// The page around its rich-text section: everything before it and
// everything after it, so that a large rich text made elsewhere can be put in
// without copying it through the whole page's text.
struct PageHalves {
    QString before;
    QString after;
};
PageHalves assemble_page_halves(const PageSections& sections, const PageContext& ctx);

// rich_text_section as the Windows-1252 bytes sent, made in one pass.
QByteArray rich_text_section_ansi(const QString& richText);
// The page as the bytes sent, with `richTextSection` (from
// rich_text_section_ansi) in place of the section's text.
QByteArray assemble_page_ansi(const PageSections& sections, const PageContext& ctx, const QByteArray& richTextSection);

} // namespace korvane::site
