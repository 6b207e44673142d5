#include "site/page_bytes.h"

#include "core/text.h"

namespace korvane::site {

namespace {

// Stands for the counter while the rest of the page is made. Noncharacters:
// no site file (Windows-1252 text) can hold them.
const QString kCounterMark = QStringLiteral(u"\uFFFFcounter\uFFFF");

} // namespace

std::optional<PageBytes::Kept> PageBytes::make(const PagePlan& plan)
{
    PageSections sections = plan.sections;
    sections.leftColumn = left_column(plan.menuHtml, kCounterMark, plan.ctx);
    const PageHalves halves = assemble_page_halves(sections, plan.ctx);
    const qsizetype at = halves.before.indexOf(kCounterMark);
    // A mark found elsewhere too (a setting holding it) would make the cut
    // ambiguous: such a page is made whole at every visit.
    if (at < 0 || halves.before.indexOf(kCounterMark, at + 1) >= 0 || halves.after.contains(kCounterMark))
        return std::nullopt;
    Kept kept;
    kept.sections = plan.sections;
    kept.menuHtml = plan.menuHtml;
    kept.ctx = plan.ctx;
    kept.head = core::to_ansi(QStringView(halves.before).left(at));
    kept.mid = core::to_ansi(QStringView(halves.before).mid(at + kCounterMark.size()));
    kept.tail = core::to_ansi(halves.after);
    return kept;
}

QByteArray PageBytes::page(const QString& folder, const PagePlan& plan, const QByteArray& richTextSection)
{
    if (plan.whole)
        return SiteGenerator::finish_page_ansi(plan, richTextSection);
    auto it = m_kept.find(folder);
    if (it == m_kept.end() || it->sections != plan.sections || it->menuHtml != plan.menuHtml || !(it->ctx == plan.ctx)) {
        std::optional<Kept> made = make(plan);
        if (!made) {
            m_kept.remove(folder);
            return SiteGenerator::finish_page_ansi(plan, richTextSection);
        }
        if (it == m_kept.end() && m_kept.size() >= kMaxFolders)
            m_kept.clear();
        it = m_kept.insert(folder, std::move(*made));
    }
    const QByteArray counter = core::to_ansi(plan.counterHtml);
    QByteArray out;
    out.reserve(it->head.size() + counter.size() + it->mid.size() + richTextSection.size() + it->tail.size());
    out += it->head;
    out += counter;
    out += it->mid;
    out += richTextSection;
    out += it->tail;
    return out;
}

} // namespace korvane::site
