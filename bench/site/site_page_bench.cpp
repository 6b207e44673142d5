// Time per generated page as the site grows: every page request walks the
// whole folder tree (the menu lists every folder), so the cost should grow
// in step with the number of folders. The peer is a bare walk of the same
// tree (list every folder, look at every entry), the floor any generator
// that lists the whole site has to pay.

#include "site/page_parts.h"
#include "site/site_files.h"
#include "site/site_generator.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace korvane::site;

namespace {

void touch(const QString& path, const QByteArray& bytes = "x")
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// `folders` page folders: 10 menus, each with sub-menus of up to 9 pages,
// further levels below them, each folder with two pictures and a note.
QString make_site(const QString& home, int folders)
{
    const QString root = home + "/YourWebSite";
    QDir().mkpath(root);
    int made = 0;
    std::vector<QString> queue{root};
    for (size_t i = 0; made < folders; ++i) {
        const QString parent = queue[i];
        for (int c = 0; c < 10 && made < folders; ++c) {
            const QString child = parent + QStringLiteral("/Page %1").arg(made);
            QDir().mkpath(child);
            touch(child + "/a.jpg");
            touch(child + "/b.gif");
            touch(child + "/notes.txt");
            queue.push_back(child);
            ++made;
        }
    }
    return root;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double fastest(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

double bare_walk_ms(const QString& root)
{
    QElapsedTimer t;
    t.start();
    qint64 entries = 0;
    QDirIterator it(root, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries += it.fileInfo().isDir() ? 1 : 0;
    }
    return t.nsecsElapsed() / 1e6 + (entries < 0 ? 1 : 0);
}

// Peak and current resident memory of this process, in KiB.
long status_kib(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
    return -1;
}

// The floor of any whole-site build: walk the tree and replace one small
// file per folder through a temporary and a rename.
double walk_and_write_ms(const QString& root)
{
    QElapsedTimer t;
    t.start();
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString dir = it.next();
        QDir(dir).entryList(QDir::Files);
        QSaveFile f(dir + "/peer.xml");
        if (f.open(QIODevice::WriteOnly)) {
            f.write("<?xml version=\"1.0\"?>\r\n<CAT>\r\n</CAT>\r\n");
            f.commit();
        }
    }
    return t.nsecsElapsed() / 1e6;
}

// `site_page_bench build N`: the whole-site build of an N-folder site in a
// process of its own, so that its peak memory is the build's.
int build_bench(int folders, int reps)
{
    QTemporaryDir home;
    const QString root = make_site(home.path(), folders);
    const long before = status_kib("VmRSS:");
    std::vector<double> ms, peer;
    BuildReport report;
    for (int r = 0; r < reps; ++r) {
        SiteGenerator gen(root);
        QElapsedTimer t;
        t.start();
        report = gen.build_site();
        ms.push_back(t.nsecsElapsed() / 1e6);
        peer.push_back(walk_and_write_ms(root));
    }
    const long peak = status_kib("VmHWM:");
    std::printf("%-8d %9.1f / %7.1f %9.1f %14.1f / %7.1f %10ld %10ld %8d\n", folders, median(ms), fastest(ms),
                fastest(ms) * 1000 / folders, median(peer), fastest(peer), peak, peak - before,
                report.catalogsWritten);
    return report.failures.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], "build") == 0)
        return build_bench(std::max(1, atoi(argv[2])), argc > 3 ? std::max(1, atoi(argv[3])) : 5);
    const int reps = argc > 1 ? std::max(3, atoi(argv[1])) : 30;
    std::printf("%-8s %18s %18s %12s %18s %10s\n", "folders", "page ms med/min", "walk+menu med/min",
                "us/folder", "bare walk med/min", "walk/bare");
    double first = 0;
    for (int folders : {100, 200, 500, 1000}) {
        QTemporaryDir home;
        const QString root = make_site(home.path(), folders);
        SiteGenerator gen(root);
        gen.rtfToHtml = [](const QByteArray&) { return QStringLiteral("<div ALIGN=LEFT>text</div>"); };
        gen.build_site();
        PageContext ctx;
        ctx.currentIP = QStringLiteral("82.1.2.3");
        ctx.title = QStringLiteral("Bench");
        const QString page = root + "/Page 3/";
        QString log;
        gen.generer_page(page, ctx, &log); // creates the page files once
        PageContext offline = ctx;
        offline.currentIP.clear(); // the tree and menu are built, no page files touched
        std::vector<double> pageMs, menuMs, walkMs;
        qsizetype bytes = 0;
        for (int r = 0; r < reps; ++r) {
            QElapsedTimer t;
            t.start();
            const auto html = gen.generer_page(page, ctx, &log);
            pageMs.push_back(t.nsecsElapsed() / 1e6);
            bytes = html ? html->size() : 0;
            t.restart();
            gen.generer_page(page, offline, &log);
            menuMs.push_back(t.nsecsElapsed() / 1e6);
            walkMs.push_back(bare_walk_ms(root));
        }
        const double m = fastest(menuMs), w = fastest(walkMs);
        if (folders == 100)
            first = m;
        std::printf("%-8d %8.2f / %7.2f %8.2f / %7.2f %12.1f %8.2f / %7.2f %10.1f   (page %lld chars; walk+menu x%.1f of 100)\n",
                    folders, median(pageMs), fastest(pageMs), median(menuMs), m, m * 1000 / folders, median(walkMs), w,
                    m / w, static_cast<long long>(bytes), m / first);
    }
    return 0;
}
