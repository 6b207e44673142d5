#include "site/site_page.h"

#include "site/page_bytes.h"
#include "site/rich_text_cache.h"
#include "site/rtf_to_html.h"
#include "site/site_generator.h"

#include "publish/hosts.h"

#include "core/home.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>

namespace korvane::site {

PageContext page_context(const core::Settings& settings, const core::ProgramState& state, int port)
{
    PageContext ctx;
    ctx.currentIP = state.CurrentIP;
    ctx.port = port;
    ctx.imageWidth = state.ImageWidth;
    ctx.userLogin = state.UserLogin;
    ctx.email = settings.value(QStringLiteral("Email"), QLatin1String(kDefaultEmail));
    ctx.title = settings.value(QStringLiteral("Title"), QLatin1String(kDefaultTitle));
    // The links to the community's directory follow the setting "DirectoryHost".
    ctx.directoryHost = publish::bare_host(publish::hosts_from(settings).directory);
    return ctx;
}

namespace {

constexpr qsizetype kKeptSectionMax = 1024 * 1024;

// Stores the visits counted in memory when they are due, on the event
// thread's timer; made at the first visit, so the hook can be made before
// the application object.
class VisitFlusher {
public:
    explicit VisitFlusher(std::weak_ptr<SiteGenerator> generator)
        : m_generator(std::move(generator))
    {
    }

    void due_in(qint64 ms)
    {
        if (!m_timer) {
            m_timer = std::make_unique<QTimer>();
            m_timer->setSingleShot(true);
            QObject::connect(m_timer.get(), &QTimer::timeout, [this] { flush_due(); });
        }
        if (!m_timer->isActive() || m_timer->remainingTime() > ms)
            m_timer->start(int(std::clamp<qint64>(ms, 0, 60 * 1000)));
    }

private:
    void flush_due()
    {
        const auto generator = m_generator.lock();
        if (!generator)
            return;
        const qint64 next = generator->visits().flush_due();
        if (next >= 0)
            due_in(next);
    }

    std::weak_ptr<SiteGenerator> m_generator;
    std::unique_ptr<QTimer> m_timer;
};

// The first half of a page (see SiteGenerator::prepare_page), for a folder
// of the site only.
std::optional<PagePlan> plan_page(SiteGenerator& generator, const QString& folderPath, const PageContext& ctx)
{
    // Only folders of the site are pages: the generator writes the page
    // files into the folder it is given.
    const QString folder = QDir::cleanPath(folderPath);
    const QString root = QDir::cleanPath(generator.rootPath());
    if (folder != root && !folder.startsWith(root + u'/'))
        return std::nullopt;
    if (!generator.is_folder(folder))
        return std::nullopt;

    std::optional<PagePlan> plan = generator.prepare_page(folder + u'/', ctx, &core::state().GenerationLog);
    for (const QString& path : generator.writeFailures())
        qWarning("site page: could not write %s", qPrintable(path));
    return plan;
}

} // namespace

std::optional<QByteArray> site_page(SiteGenerator& generator, const QString& folderPath, const PageContext& ctx)
{
    const std::optional<PagePlan> plan = plan_page(generator, folderPath, ctx);
    if (!plan)
        return std::nullopt;
    QString richText;
    if (!plan->richTextFile.isEmpty() && generator.rtfToHtml) {
        QFile rtf(plan->richTextFile);
        if (rtf.open(QIODevice::ReadOnly))
            richText = generator.rtfToHtml(rtf.readAll());
    }
    return core::to_ansi(SiteGenerator::finish_page(*plan, richText));
}

std::shared_ptr<SiteGenerator> make_site_generator(const QString& home)
{
    auto generator = std::make_shared<SiteGenerator>(core::site_root(home), kVisitWriteIntervalMs);
    generator->rtfToHtml = [](const QByteArray& rtf) { return ConvertTextRtfToHTML(rtf); };
    return generator;
}

SitePageHook
make_site_page_hook(const QString& home, const core::Settings* settings, std::function<int()> port)
{
    return make_site_page_hook(make_site_generator(home), settings, std::move(port));
}

SitePageHook
make_site_page_hook(std::shared_ptr<SiteGenerator> generator, const core::Settings* settings,
                    std::function<int()> port)
{
    // One cache for the life of the hook: the converted page texts outlive
    // the requests, so a second visit costs no conversion.
    // The worker makes the section's bytes too, so that a visit costs the
    // event thread one copy of them and no conversion at all.
    auto texts = std::make_shared<RichTextCache>(
        [](const QByteArray& rtf) { return rich_text_section_ansi(ConvertTextRtfToHTML(rtf)); });
    // Visits waiting to be stored are stored by the event thread's timer.
    if (generator) {
        auto flusher = std::make_shared<VisitFlusher>(generator);
        generator->visits().onPending = [flusher](qint64 ms) { flusher->due_in(ms); };
    }
    // The page's bytes but its counter are kept between visits too.
    auto bytes = std::make_shared<PageBytes>();
    // The page texts made while nothing in the site changed (the same walk
    // of the generator), so that a visit does not even look at the file.
    struct Text {
        int walk = -1;
        QString path;
        QByteArray section;
    };
    auto kept = std::make_shared<QHash<QString, Text>>();
    return [generator, settings, port, texts, bytes, kept](const QString& folderPath,
                                                           std::function<void(std::optional<QByteArray>)> done) {
        if (!settings || !generator)
            return done(std::nullopt);
        const PageContext ctx = page_context(*settings, core::state(), port ? port() : 801);
        std::optional<PagePlan> plan = plan_page(*generator, folderPath, ctx);
        if (!plan)
            return done(std::nullopt);
        if (plan->richTextFile.isEmpty())
            return done(bytes->page(folderPath, *plan, QByteArray()));
        const QString rtf = plan->richTextFile;
        const int walk = generator->walks();
        const auto text = kept->constFind(folderPath);
        if (text != kept->cend() && text->walk == walk && text->path == rtf)
            return done(bytes->page(folderPath, *plan, text->section));
        texts->html_of(rtf, [bytes, kept, walk, folderPath, rtf, plan = std::move(*plan),
                             done = std::move(done)](const QByteArray& section) {
            // Large texts stay with the text cache alone, which bounds them.
            if (section.size() <= kKeptSectionMax) {
                if (kept->size() >= PageBytes::kMaxFolders)
                    kept->clear();
                kept->insert(folderPath, Text{walk, rtf, section});
            }
            done(bytes->page(folderPath, plan, section));
        });
    };
}

} // namespace korvane::site
