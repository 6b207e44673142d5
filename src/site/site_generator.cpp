#include "site/site_generator.h"

#include "site/catalog.h"
#include "site/site_files.h"
#include "site/visit_counter.h"

#include "core/text.h"
#include "imaging/file_replace.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace korvane::site {

namespace {

const QString kRootText = QStringLiteral("Your web site");
const QString kTrue = QStringLiteral("true");
// Shown instead of the gallery when a folder has pictures but no catalog yet.
const QString kBuildFirst = QStringLiteral("You need to generate the site one time to see yours images");

bool same_folder(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The name of a listed file equal to `name` without regard to case, an
// exact spelling preferred; "" when there is none.
template <typename Listing>
QString listed_file(const Listing& entries, QLatin1String name)
{
    QString found;
    for (const auto& entry : entries) {
        if (entry.folder)
            continue;
        if (entry.name == name)
            return entry.name;
        if (found.isEmpty() && entry.name.compare(name, Qt::CaseInsensitive) == 0)
            found = entry.name;
    }
    return found;
}

} // namespace

SiteGenerator::SiteGenerator(const QString& rootFolder, qint64 countIntervalMs)
    : m_root(folder_key(rootFolder))
    , m_visits(countIntervalMs)
{
}

QString SiteGenerator::folder_key(QString path)
{
    path = QDir::cleanPath(path);
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}

void SiteGenerator::fail(const QString& path)
{
    m_failures << path;
    m_report.failures << path;
}

SiteGenerator::Listing SiteGenerator::list(const QString& folder) const
{
    Listing entries;
    // The iterator knows most entries' types from the directory itself, so
    // listing a folder costs no stat() per entry; sorting is ours.
    QDirIterator it(folder, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const bool isFolder = info.isDir();
        // A linked folder that leads out of the site is not part of it: the
        // server refuses to serve it and the build must not write there.
        if (isFolder && info.isSymLink()) {
            const QString target = info.canonicalFilePath();
            if (target.isEmpty() || !(target + u'/').startsWith(m_rootCanonical + u'/'))
                continue;
        }
        entries.push_back({info.fileName(), isFolder});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const int ci = a.name.compare(b.name, Qt::CaseInsensitive);
        return ci != 0 ? ci < 0 : a.name < b.name;
    });
    return entries;
}

bool SiteGenerator::enter(const QString& folder)
{
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return false;
    const std::pair<quint64, quint64> id{quint64(st.st_dev), quint64(st.st_ino)};
    if (std::find(m_walkStack.begin(), m_walkStack.end(), id) != m_walkStack.end())
        return false;
    m_walkStack.push_back(id);
    return true;
}

void SiteGenerator::rebuild_tree()
{
    m_tree.clear();
    m_menuHtml.clear();
    m_imagesHtml.clear();
    m_walkStack.clear();
    m_marks.clear();
    m_pages.clear();
    m_treeValid = false;
    ++m_walks;
    // Every folder is watched before it is listed, so a change made while
    // the walk runs is seen at the next page.
    m_watch.restart();
    m_watch.add(m_root);
    m_rootCanonical = QFileInfo(m_root).canonicalFilePath();
    // The root lies on the path of every page: a site whose root holds its
    // pictures and no menu folder still shows them on its home page.
    m_lastPathKey = m_root;

    const int root = m_tree.addRoot(m_root, kRootText);
    if (onFolder)
        onFolder(m_root, kRootText);
    m_tree.addPlaceholder(root);
    m_tree.node(root).expanded = true;
    if (enter(m_root)) {
        fill(root, list(m_root));
        m_walkStack.pop_back();
    } else {
        m_tree.takePlaceholder(root);
    }
    m_tree.select(m_tree.findByKey(m_currentPageFolder));
    m_imagesHtml = images_marker();
    m_treeValid = !m_generating;
}

QString SiteGenerator::images_marker() const
{
    // A folder is on the current page's path when one of the two keys holds
    // the other; the walk checked that for the last folder it placed before
    // the folder's pictures were looked at.
    QString html;
    for (const CatalogMark& mark : m_marks) {
        if (!same_folder(mark.key, m_currentPageFolder))
            continue;
        const bool onPath = core::contains_ci(m_currentPageFolder, mark.pathKey)
            || core::contains_ci(mark.pathKey, m_currentPageFolder);
        if (mark.pictures && onPath)
            html = kTrue;
        if (html == kTrue && !mark.catalogExists)
            html = kBuildFirst;
    }
    return html;
}

void SiteGenerator::fill(int node, const Listing& entries)
{
    m_tree.takePlaceholder(node);
    const QString key = m_tree.node(node).key;
    static const PageContext kNoContext;
    const PageContext& ctx = m_ctx ? *m_ctx : kNoContext;

    for (const Entry& entry : entries) {
        if (!entry.folder)
            continue;
        const QString childKey = key + entry.name + u'/';
        m_lastPathKey = childKey;
        const int child = m_tree.addChild(node, childKey, entry.name);
        m_watch.add(childKey);
        if (onFolder)
            onFolder(childKey, entry.name);
        const QString rel = menu_rel(childKey, m_root);
        m_menuHtml += menu_row(entry.name, rel, menu_depth(rel), ctx);

        if (!enter(childKey))
            continue;
        const Listing childEntries = list(childKey);
        if (!childEntries.empty()) {
            if (m_generating && listed_file(childEntries, QLatin1String(kOptionsFile)).isEmpty()) {
                const QString ini = page_file(childKey, QLatin1String(kOptionsFile));
                if (WriteDefaultIni(ini))
                    ++m_report.optionsCreated;
                else
                    fail(ini);
            }
            m_tree.addPlaceholder(child);
            m_tree.node(child).expanded = true;
            // Depth first: the folder's own menu rows follow its row.
            fill(child, childEntries);
        }
        m_walkStack.pop_back();
    }
    catalog_step(key, entries);
}

bool SiteGenerator::expand(int node)
{
    if (m_generating || !m_tree.needsFilling(node))
        return false;
    const QString key = m_tree.node(node).key;
    m_walkStack.clear();
    if (!enter(key)) {
        m_tree.takePlaceholder(node);
        return true;
    }
    fill(node, list(key));
    m_tree.node(node).expanded = true;
    m_walkStack.clear();
    // The menu kept for pages came from a whole walk; this part is not in it.
    m_treeValid = false;
    return true;
}

void SiteGenerator::catalog_step(const QString& key, const Listing& entries)
{
    QStringList pictures;
    int k = 0;
    for (const Entry& entry : entries) {
        if (entry.folder)
            continue;
        if (is_picture_name(entry.name)) {
            if (k < kCatalogMax)
                pictures << entry.name;
            ++k;
        }
    }

    const QString listedCatalog = listed_file(entries, QLatin1String(kCatalogFile));
    const QString catalog = page_file(key, listedCatalog.isEmpty() ? QLatin1String(kCatalogFile) : listedCatalog);
    if (k == 0) {
        if (!listedCatalog.isEmpty()) {
            if (QFile::remove(catalog))
                ++m_report.catalogsRemoved;
            else
                fail(catalog);
        }
    } else if (m_generating) {
        if (imaging::replace_file(catalog, catalog_bytes(pictures)))
            ++m_report.catalogsWritten;
        else
            fail(catalog);
    }
    // Kept for the page of whichever folder is asked for while the walk is
    // kept (images_marker).
    m_marks.push_back({key, m_lastPathKey, k > 0, QFileInfo::exists(catalog)});
}

void SiteGenerator::append_log(QString& log, const QString& entry)
{
    log += entry;
    if (log.size() < m_nextLogCheck)
        return;
    qsizetype entries = log.count(QLatin1String("@@"));
    if (entries > kLogEntriesKept) {
        qsizetype cut = 0;
        for (; entries > kLogEntriesKept; --entries)
            cut = log.indexOf(QLatin1String("@@"), cut) + 2;
        log.remove(0, cut);
    }
    m_nextLogCheck = log.size() + log.size() / 4;
}

std::optional<QString> SiteGenerator::generer_page(const QString& path, const PageContext& ctx,
                                                   QString* generationLog)
{
    const std::optional<PagePlan> plan = prepare_page(path, ctx, generationLog);
    if (!plan)
        return std::nullopt;
    if (plan->whole)
        return plan->whole;
    QString richText;
    if (!plan->richTextFile.isEmpty() && rtfToHtml) {
        QFile rtf(plan->richTextFile);
        if (rtf.open(QIODevice::ReadOnly))
            richText = rtfToHtml(rtf.readAll());
    }
    return finish_page(*plan, richText);
}

void SiteGenerator::notice_changes()
{
    // Anything changed in the site: the tree and every kept file is read
    // again, and the counters read their files before counting on them.
    if (m_watch.changed()) {
        m_treeValid = false;
        m_visits.file_may_have_changed();
    }
}

bool SiteGenerator::is_folder(const QString& folder)
{
    if (!m_generating) {
        notice_changes();
        if (m_treeValid && m_pages.contains(folder_key(folder)))
            return true;
    }
    return QFileInfo(folder).isDir();
}

SiteGenerator::FolderPage& SiteGenerator::folder_page(const QString& folder)
{
    auto it = m_pages.find(folder);
    if (it != m_pages.end())
        return *it;
    // A folder the walk did not reach (it is then no page of the menu) is
    // watched as well, since its files are kept too.
    m_watch.add(folder);
    FolderPage page;
    page.selected = m_tree.findByKey(folder);
    page.imagesHtml = images_marker();
    return *m_pages.insert(folder, std::move(page));
}

std::optional<PagePlan> SiteGenerator::prepare_page(const QString& path, const PageContext& ctx,
                                                    QString* generationLog)
{
    if (m_generating)
        return std::nullopt;
    m_failures.clear();
    m_report = {};
    m_currentPageFolder = folder_key(path);

    notice_changes();
    const QString base = ctx.base();
    if (!m_treeValid || base != m_treeBase) {
        m_ctx = &ctx;
        rebuild_tree();
        m_ctx = nullptr;
        m_treeBase = base;
    }
    const QString folder = m_currentPageFolder;
    FolderPage& page = folder_page(folder);
    if (page.selected == SiteTree::kNone)
        m_tree.clearSelection();
    else
        m_tree.select(page.selected);
    m_imagesHtml = page.imagesHtml;

    PagePlan plan;
    if (ctx.currentIP.isEmpty()) {
        plan.whole = QString::fromLatin1(kNoAddressPage);
        return plan;
    }
    plan.ctx = ctx;

    // Making the missing files changes the folder, so the next page looks
    // again and finds them all there.
    if (!page.filesMade) {
        if (CreateDefaultFiles(folder)) {
            page.filesMade = true;
            page.rtfPath = page_file_on_disk(folder, QLatin1String(kPageRtfFile));
        } else {
            fail(folder);
        }
    }

    const VisitCounts::Visit visit = m_visits.count(folder);
    if (!visit.stored)
        fail(visit.path);
    const OptionsFields& options = visit.before;
    PageSections& sections = plan.sections;
    if (options.images == u"1") {
        if (m_imagesHtml == kTrue) {
            if (!page.dataIsland)
                page.dataIsland = data_island(LireFile(page_file_on_disk(folder, QLatin1String(kCatalogFile))));
            sections.dataIsland = *page.dataIsland;
            sections.images = gallery_script();
        } else if (m_imagesHtml == kBuildFirst) {
            sections.images = kBuildFirst;
        }
    }

    if (m_tree.selected() != SiteTree::kNone) {
        const QString dateTime = log_time();
        const QString pageText = m_tree.selectedText();
        if (generationLog)
            append_log(*generationLog, core::trim_spaces(dateTime + QStringLiteral("  ") + pageText) + QStringLiteral("@@"));
        if (onLogged)
            onLogged(dateTime, pageText);
    }

    plan.menuHtml = m_menuHtml;
    plan.counterHtml = counter_html(visit.value);

    if (options.rtfText == u"1")
        plan.richTextFile = page.filesMade ? page.rtfPath : page_file_on_disk(folder, QLatin1String(kPageRtfFile));
    if (!page.adsBlock)
        page.adsBlock = ads_block(LireFile(page_file_on_disk(folder, QLatin1String(kAdsFile))));
    sections.adsBlock = *page.adsBlock;
    if (options.htmlPage == u"1") {
        if (!page.htmlSection)
            page.htmlSection = html_section(LireFile(page_file_on_disk(folder, QLatin1String(kHtmlFile))));
        sections.htmlSection = *page.htmlSection;
    }
    // Files that could not be made are looked for again at the next page.
    if (!page.filesMade)
        m_pages.remove(folder);
    return plan;
}

QString SiteGenerator::log_time()
{
    static const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    if (now)
        return now().toString(format);
    // Formatting a local time costs more than the rest of the log entry;
    // the text changes once a second.
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (second != m_logSecond || m_logTime.isEmpty()) {
        m_logSecond = second;
        m_logTime = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(format);
    }
    return m_logTime;
}

PageSections SiteGenerator::sections_of(const PagePlan& plan)
{
    PageSections sections = plan.sections;
    sections.leftColumn = left_column(plan.menuHtml, plan.counterHtml, plan.ctx);
    return sections;
}

QString SiteGenerator::finish_page(const PagePlan& plan, const QString& richTextHtml)
{
    if (plan.whole)
        return *plan.whole;
    PageSections sections = sections_of(plan);
    if (!richTextHtml.isEmpty())
        sections.richTextSection = rich_text_section(richTextHtml);
    return assemble_page(sections, plan.ctx);
}

QByteArray SiteGenerator::finish_page_ansi(const PagePlan& plan, const QByteArray& richTextSection)
{
    if (plan.whole)
        return core::to_ansi(*plan.whole);
    return assemble_page_ansi(sections_of(plan), plan.ctx, richTextSection);
}

BuildReport SiteGenerator::build_site()
{
    m_failures.clear();
    m_report = {};
    m_generating = true;
    m_currentPageFolder = m_root;
    rebuild_tree();
    m_generating = false;
    // The build wrote into the folders; the next page walks them again.
    m_treeValid = false;
    m_report.folders = m_tree.folderCount();
    return m_report;
}

} // namespace korvane::site
