#pragma once

#include <QString>

namespace korvane::site {

// The files every page folder may carry. Their contents are single-byte
// Windows-1252 text with CR LF line ends.
inline constexpr auto kOptionsFile = "qeltaINI.xml";
inline constexpr auto kPageRtfFile = "qeltaPage.rtf";
inline constexpr auto kAdsFile = "qeltaAds.ini";
inline constexpr auto kHtmlFile = "qeltaHTML.ini";
inline constexpr auto kCatalogFile = "qeltacatalog.xml";

// Stands in for a picture that cannot be listed (a name that would break the
// catalog's XML) and fills the last group of a catalog.
inline constexpr auto kClosedPicture = "Vyx_webcam_closed.jpg";

// A page folder's file: "<folder>/<name>". Folders are held with a trailing
// separator and names are sometimes given with a leading one; the doubled
// separator counts as one, and a leading backslash is taken as a separator.
QString page_file(const QString& folder, const QString& name);

// The same file with the spelling already on disk when one matches without
// regard to case ("QELTAINI.XML" for "qeltaINI.xml"), as on the file system
// the sites were first made on; the name as given when none does. An exact
// spelling wins.
QString page_file_on_disk(const QString& folder, const QString& name);

// LireFile, French for "read file": the whole file as text (one character
// per byte, Windows-1252), or "" when
// it is missing or cannot be read.
QString LireFile(const QString& path);

// EcrireFile, French for "write file": writes `text` followed by CR LF as
// the whole file, replacing any old one.
// The new content goes to a temporary file that is renamed over the old one,
// so a failed write never leaves the file half written or gone. Returns false
// when the write failed; callers that must carry on may ignore it.
bool EcrireFile(const QString& path, const QString& text);

// LireValeurChampXML, French for "read XML field value": the text of the
// last child of the options element (the first child of the
// document element) named `field`, compared without regard to case; "" when
// the file is missing or malformed or has no such field.
QString LireValeurChampXML(const QString& path, const QString& field);
// The same lookup on text already read.
QString xml_field_value(const QString& xmlText, const QString& field);

// The fields of an options file that a page reads, found in one pass with
// the same rules as xml_field_value.
struct OptionsFields {
    QString htmlPage;
    QString rtfText;
    QString images;
    QString count;
};
OptionsFields options_fields(const QString& xmlText);

// The options line a new page starts with: every section on, count 0.
QString default_options_text();
// The options line as the option boxes write it; each flag as "1" or "0".
QString options_text(bool htmlPage, bool rtfText, bool images, const QString& count);

// Writes the default options line (a new page's "qeltaINI.xml") at `path`.
bool WriteDefaultIni(const QString& path);

// Default contents of a new page's files.
QString default_ads_text();
QString default_html_text();

// Creates each of the four page files of `folder` that does not exist yet,
// rich text first ("Your texte here" in the editor's font), options last. Returns false when a write failed.
bool CreateDefaultFiles(const QString& folder);

// The option boxes of the generator, in their order: HTML code
// (HTML_PAGE), rich text (RTF_TEXT), pictures (IMAGES). A section is on only
// when its field holds exactly "1".
struct PageOptions {
    bool htmlPage = false;
    bool rtfText = false;
    bool images = false;
};
PageOptions read_page_options(const QString& folder);

// What a click on an option box writes: the options line with the boxes'
// states and the folder's current count. Nothing is written when no page is
// selected (`folder` empty), during a whole-site build, or while the boxes
// are being filled from a file; the result then says so.
enum class OptionsWrite { Written, Skipped, Failed };
OptionsWrite write_page_options(const QString& folder, const PageOptions& options,
                                bool generating = false, bool loadingOptions = false);

} // namespace korvane::site
