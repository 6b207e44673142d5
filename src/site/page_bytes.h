#pragma once

#include "site/site_generator.h"

#include <QByteArray>
#include <QHash>
#include <QString>

namespace korvane::site {

// The bytes of each folder's page, kept between visits. From one visit to
// the next a page changes only in its counter, so the page is made once into
// the bytes before the counter, those between the counter and the rich text,
// and those after it; a visit then costs a copy of them. They are made again
// whenever any other part of the page differs (the folder's files, the menu,
// the settings the page shows), which is checked at every visit by comparing
// the parts themselves, so what is sent is always what SiteGenerator::
// finish_page_ansi would send.
class PageBytes {
public:
    QByteArray page(const QString& folder, const PagePlan& plan, const QByteArray& richTextSection);

    // Folders kept at most; past it, everything kept is dropped.
    static constexpr qsizetype kMaxFolders = 256;

private:
    struct Kept {
        PageSections sections;
        QString menuHtml;
        PageContext ctx;
        QByteArray head;
        QByteArray mid;
        QByteArray tail;
    };
    static std::optional<Kept> make(const PagePlan& plan);

    QHash<QString, Kept> m_kept;
};

} // namespace korvane::site
