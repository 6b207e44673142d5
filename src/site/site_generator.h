#pragma once

#include "site/page_parts.h"
#include "site/site_tree.h"
#include "core/folder_watch.h"
#include "site/visit_counts.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace korvane::site {

// What a whole-site build did, for the user who asked for it.
struct BuildReport {
    int folders = 0;           // page folders in the tree, the root included
    int catalogsWritten = 0;
    int catalogsRemoved = 0;
    int optionsCreated = 0;
    QStringList failures;      // files that could not be written or removed
};

// A page with every part made except its rich text, whose conversion may
// take long and can run elsewhere (see RichTextCache).
struct PagePlan {
    // A page that is already whole (no address known yet): send it as it is.
    std::optional<QString> whole;
    // Every section but the left column, which finish_page makes of the
    // menu rows and the counter: the counter changes at every visit, the
    // rest seldom (see PageBytes).
    PageSections sections;
    QString menuHtml;
    QString counterHtml;
    PageContext ctx;
    // The page's rich-text file, "" when the page shows no rich text.
    QString richTextFile;
};

// Turns the folder tree under the site root into pages. The menu lists every
// folder, so a page needs the whole tree; it is walked once and kept, with
// what each page folder's files give, until anything changes in a folder of
// the site (watched through core::FolderWatch), and then walked again at the next
// page.
class SiteGenerator {
public:
    // `rootFolder` is the served site root (a native path, with or without
    // a trailing '/'). Visits are stored in the options files at every visit
    // when `countIntervalMs` is 0, else at most once per interval and folder
    // (see VisitCounts: the caller then runs visits().flush_due() when asked
    // and visits().flush() at its end).
    explicit SiteGenerator(const QString& rootFolder, qint64 countIntervalMs = 0);

    // The page of the folder `path` (a native path of a page folder, the
    // trailing '/' optional). Counts the visit, creates the folder's
    // missing page files and appends to `generationLog` when given. Nothing
    // while a whole-site build runs.
    // (French: "generate the page".)
    std::optional<QString> generer_page(const QString& path, const PageContext& ctx,
                                        QString* generationLog = nullptr);

    // generer_page in two halves. The first does everything that touches
    // the files and shared state (tree, counter, log, page files) and must
    // run on the event thread; the second is pure and puts the converted
    // rich text (`richTextHtml`, "" for none) into the page.
    std::optional<PagePlan> prepare_page(const QString& path, const PageContext& ctx,
                                         QString* generationLog = nullptr);
    static QString finish_page(const PagePlan& plan, const QString& richTextHtml);
    // The same as the bytes sent, the rich-text section already made with
    // rich_text_section_ansi ("" for none).
    static QByteArray finish_page_ansi(const PagePlan& plan, const QByteArray& richTextSection);
    // The plan's sections with the left column made.
    static PageSections sections_of(const PagePlan& plan);

    // Fills a node of the tree that still holds its placeholder, as a tree
    // view does when the user opens it. A filled node is left alone: opening
    // it again adds nothing and writes nothing. Returns whether it filled.
    bool expand(int node);

    // The whole-site build: rebuilds the tree, writes every folder's catalog
    // and the options file of every page folder that has content but none.
    BuildReport build_site();

    // Converts a page's rich-text document into HTML; without one the rich
    // text section is left out.
    std::function<QString(const QByteArray&)> rtfToHtml;
    // The clock of the generation log; unset, the system's (tests set it).
    std::function<QDateTime()> now;
    // Told of every page generated, with the log row's two texts.
    std::function<void(const QString& dateTime, const QString& page)> onLogged;
    // Told of every page folder as the walk reaches it (key, tree text), so
    // a whole-site build can show its progress.
    std::function<void(const QString& key, const QString& text)> onFolder;

    VisitCounts& visits() { return m_visits; }
    // How many times the tree was walked. The number changes whenever
    // anything in the site may have changed, so what was made of the site's
    // files under one number still holds while it stays the same.
    int walks() const { return m_walks; }
    // Whether `folder` (a native path) is a folder; answered from the kept
    // walk when it holds the folder and nothing changed since.
    bool is_folder(const QString& folder);

    const QString& rootPath() const { return m_root; }
    const SiteTree& tree() const { return m_tree; }
    bool generating() const { return m_generating; }
    const QString& currentPageFolder() const { return m_currentPageFolder; }
    // Files of the last call that could not be written; the edge reports them.
    const QStringList& writeFailures() const { return m_failures; }

    // The log keeps the newest entries only, so a long-running server does
    // not grow it without end: once it holds more than kLogEntriesKept
    // entries it is cut back to that many. The entries are counted only when
    // the log has grown by a quarter since the last count, so a request does
    // not pay for a scan of the whole log.
    static constexpr int kLogEntriesKept = 5000;
    void append_log(QString& log, const QString& entry);

private:
    struct Entry {
        QString name;
        bool folder = false;
    };
    using Listing = std::vector<Entry>;
    // What the walk saw of a folder for the picture marker of the page of
    // whichever folder is asked for later (see images_marker).
    struct CatalogMark {
        QString key;
        // The folder whose place in the tree the walk checked last.
        QString pathKey;
        bool pictures = false;
        bool catalogExists = false;
    };
    // What a page folder's files give, kept with the tree.
    struct FolderPage {
        int selected = SiteTree::kNone;
        QString imagesHtml;
        bool filesMade = false;
        QString rtfPath;
        std::optional<QString> dataIsland;
        std::optional<QString> adsBlock;
        std::optional<QString> htmlSection;
    };

    static QString folder_key(QString path);
    Listing list(const QString& folder) const;
    void rebuild_tree();
    void fill(int node, const Listing& entries);
    bool enter(const QString& folder);
    void catalog_step(const QString& key, const Listing& entries);
    void fail(const QString& path);
    QString log_time();
    void notice_changes();
    QString images_marker() const;
    FolderPage& folder_page(const QString& folder);

    QString m_root;
    QString m_rootCanonical;
    SiteTree m_tree;
    QString m_currentPageFolder;
    QString m_menuHtml;
    QString m_imagesHtml;
    const PageContext* m_ctx = nullptr;
    QString m_lastPathKey;
    bool m_generating = false;
    BuildReport m_report;
    qsizetype m_nextLogCheck = 0;
    QStringList m_failures;
    // Folders on the way down, by device and inode, so a symbolic link that
    // leads back up the tree does not make the walk endless.
    std::vector<std::pair<quint64, quint64>> m_walkStack;

    // The kept walk: valid until a watched folder changes or the page
    // address (which the menu links carry) does.
    core::FolderWatch m_watch;
    bool m_treeValid = false;
    QString m_treeBase;
    std::vector<CatalogMark> m_marks;
    QHash<QString, FolderPage> m_pages;
    int m_walks = 0;
    // The log's time text, made once per second.
    qint64 m_logSecond = -1;
    QString m_logTime;
    VisitCounts m_visits;
};

} // namespace korvane::site
