#include "site/site_page.h"

#include "site/rtf_to_html.h"
#include "site/site_generator.h"

#include "publish/hosts.h"

#include "core/home.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/text.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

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

std::optional<QByteArray> site_page(SiteGenerator& generator, const QString& folderPath, const PageContext& ctx)
{
    // Only folders of the site are pages: the generator writes the page
    // files into the folder it is given.
    const QString folder = QDir::cleanPath(folderPath);
    const QString root = QDir::cleanPath(generator.rootPath());
    if (folder != root && !folder.startsWith(root + u'/'))
        return std::nullopt;
    if (!QFileInfo(folder).isDir())
        return std::nullopt;

    const std::optional<QString> page =
        generator.generer_page(folder + u'/', ctx, &core::state().GenerationLog);
    if (!page)
        return std::nullopt;
    for (const QString& path : generator.writeFailures())
        qWarning("site page: could not write %s", qPrintable(path));
    return core::to_ansi(*page);
}

std::shared_ptr<SiteGenerator> make_site_generator(const QString& home)
{
    auto generator = std::make_shared<SiteGenerator>(core::site_root(home));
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
    return [generator, settings, port](const QString& folderPath, std::function<void(std::optional<QByteArray>)> done) {
        if (!settings || !generator)
            return done(std::nullopt);
        const PageContext ctx = page_context(*settings, core::state(), port ? port() : 801);
        done(site_page(*generator, folderPath, ctx));
    };
}

} // namespace korvane::site
