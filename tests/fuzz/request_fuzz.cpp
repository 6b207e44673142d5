// libFuzzer target: arbitrary bytes as a received request, through framing,
// mapping and the whole answer, on a small served tree.
#include "core/settings.h"
#include "core/text.h"
#include "server/file_answers.h"
#include "server/request_frame.h"
#include "server/request_mapper.h"
#include "server/responder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace korvane;

namespace {
// The served tree lives in a temporary folder and is built once. Its default tree plus "Menu
// 1/a.txt" gives GET requests a real file to reach.
struct World {
    QTemporaryDir tmp;
    server::ServedTree tree{tmp.path(), tmp.path() + "/YourWebSite"};
    core::Settings settings{tmp.filePath("k.conf")};
    server::Responder responder{tree, settings, {}};
    World()
    {
        tree.createDefaultTree();
        QFile f(tmp.path() + "/YourWebSite/Menu 1/a.txt");
        f.open(QIODevice::WriteOnly);
        f.write("abc");
        // Launching a program is replaced by a refusal, so no input can start one.
        responder.startProgram = [](const QString&, std::function<void()>) { return false; };
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The World is created on the first input and reused for every later one. It is never deleted,
    // so its folder lasts for the whole run.
    static World* w = new World;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const server::Frame f = server::parse_frame(bytes);
    // Inputs that do not frame as a complete request are skipped.
    if (f.status != server::FrameStatus::Complete)
        return 0;
    // Only the framed f.size bytes are converted, not any bytes that follow.
    const QString text = core::from_ansi(bytes.data(), qsizetype(f.size));
    // beginRequest is called before each mapping, including between the two GETs, so neither sees
    // state left by the other.
    w->tree.beginRequest();
    // An answer kept by request line must be the one the whole request maps
    // to: the same line alone is a GET of the same path.
    if (const auto line = server::repeatable_line(bytes.substr(0, f.size))) {
        // The kept request line plus an empty line forms a request with no headers.
        const std::string alone = std::string(*line) + "\r\n\r\n";
        const QString aloneText = core::from_ansi(alone.data(), qsizetype(alone.size()));
        if (server::detect_method(text) != server::Method::Get || server::detect_method(aloneText) != server::Method::Get)
            std::abort();
        const server::GetRequest g = server::method_GET(text, w->tree, QStringLiteral("127.0.0.1:801"));
        w->tree.beginRequest();
        const server::GetRequest a = server::method_GET(aloneText, w->tree, QStringLiteral("127.0.0.1:801"));
        // Both mappings must agree on whether the file is direct and, if it is, on its base and
        // relative path.
        if (a.direct != g.direct || (g.direct && (a.chemin1.base != g.chemin1.base || a.chemin1.rel != g.chemin1.rel)))
            std::abort();
        w->tree.beginRequest();
    }
    switch (server::detect_method(text)) {
    case server::Method::Head:
    case server::Method::Get: {
        const server::GetRequest g = server::method_GET(text, w->tree, QStringLiteral("127.0.0.1:801"));
        // Replies are discarded; only the building of the answer is exercised.
        w->responder.envoyer_le_fichier(g.chemin1, g.urlBase, [](std::vector<server::Reply>) {});
        break;
    }
    case server::Method::Post:
        w->responder.answer_post(server::method_POST(text));
        break;
    case server::Method::None:
        break;
    }
    return 0;
}
