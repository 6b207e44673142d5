#pragma once

#include "site/page_parts.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace korvane::core {
class Settings;
struct ProgramState;
} // namespace korvane::core

namespace korvane::site {

class SiteGenerator;

// The shape of the server's page hook: the page comes through the callback.
using SitePageHook
    = std::function<void(const QString& folderPath, std::function<void(std::optional<QByteArray>)> done)>;

// The webmaster address a page shows until the user sets "Email".
inline constexpr auto kDefaultEmail = "webmaster@korvane.example";
inline constexpr auto kDefaultTitle = "Your website title here";
// A served site stores each folder's visit counter at most this often; a
// crash loses the visits of this last stretch at most.
inline constexpr qint64 kVisitWriteIntervalMs = 1000;

// The page values of the running program: the address, webcam and login from
// the shared state, the webmaster address and title from the settings.
PageContext page_context(const core::Settings& settings, const core::ProgramState& state, int port = 801);

// The generated page of a served folder as the bytes to send (Windows-1252),
// or nothing when the folder is not a folder of the site or a whole-site
// build is running. Counts the visit and logs the page in the shared
// generation log.
std::optional<QByteArray> site_page(SiteGenerator& generator, const QString& folderPath, const PageContext& ctx);

// The function behind the server's page hook: one generator for the life of
// the program, serving the site under site_root(home). `settings` must
// outlive the hook; `port`, when given, tells the port the server listens
// on, so the page links reach it. Everything but the conversion of the page
// text happens at once, on the calling (event) thread: the visit is counted
// and logged before the hook returns. The page text is converted on a worker
// thread and kept while its file is unchanged; when it has to be converted,
// `done` is called later, on the event thread. Visits are stored in the
// folders' options files on a timer of the event thread, at most once per
// kVisitWriteIntervalMs and folder; the owner of the generator calls
// visits().flush() at its end (the generator's destruction does it too).
SitePageHook
make_site_page_hook(const QString& home, const core::Settings* settings, std::function<int()> port = {});

// A generator for the site under site_root(home), with the rich-text
// converter wired in and visits stored every kVisitWriteIntervalMs. The generator window and the server can share one, so
// that pages are refused while the window builds the whole site.
std::shared_ptr<SiteGenerator> make_site_generator(const QString& home);
SitePageHook
make_site_page_hook(std::shared_ptr<SiteGenerator> generator, const core::Settings* settings,
                    std::function<int()> port = {});

} // namespace korvane::site
