/*
 * Tests RichTextCache, which turns RTF files into HTML and answers each request through a
 * callback. It covers conversion on a worker thread with answers on the event thread, keeping
 * results, sharing a conversion already under way, converting again when a file changes,
 * converting small texts at once, staying within a byte limit, and being destroyed mid-conversion.
 * Each test asks through ask, which records each answer and the thread it arrived on in a shared
 * Answers. wait_for then runs the event loop until enough answers have come. The fixture's
 * converter wraps the bytes in a paragraph and counts its calls.
 */
#include "site/rich_text_cache.h"

#include "site_test_util.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

using namespace korvane::site;
using korvane::site::test::write_bytes;

namespace {

// QCoreApplication keeps references to argc and argv for its whole life, so both are static and
// outlive it. The instance is created once and never deleted, so every later test reuses it and
// its event loop.
void ensure_application()
{
    static int argc = 1;
    static char name[] = "site_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// The two vectors run in parallel: threads[i] is the thread on which answer html[i] was delivered.
struct Answers {
    std::vector<QByteArray> html;
    std::vector<QThread*> threads;
};

// Asks for a text; the answer lands in `answers`.
void ask(RichTextCache& cache, const QString& path, const std::shared_ptr<Answers>& answers)
{
    // The callback holds its own copy of the shared pointer, so Answers stays alive as long as the
    // cache keeps the callback. This matters when the cache outlives the test's wait, or is
    // destroyed first.
    cache.html_of(path, [answers](const QByteArray& html) {
        answers->html.push_back(html);
        answers->threads.push_back(QThread::currentThread());
    });
}

// Returns false after 30 s rather than hanging, so the ASSERT around it fails. WaitForMoreEvents
// blocks up to 50 ms per pass, so the loop sleeps between events instead of spinning.
bool wait_for(const std::shared_ptr<Answers>& answers, size_t count)
{
    QDeadlineTimer deadline(30000);
    while (answers->html.size() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return answers->html.size() >= count;
}

class RichTextCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ensure_application(); }
    // Writing the same name again overwrites the file in place; the tests use this to change a
    // file the cache has already seen.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        write_bytes(path, bytes);
        return path;
    }

    QTemporaryDir dir;
    // Atomics because convert runs on the worker thread while the test thread reads these values.
    std::atomic<int> converted{0};
    std::atomic<QThread*> converterThread{nullptr};
    // Wraps the input in a paragraph, so "one" becomes "<p>one</p>". It also records the calling
    // thread and counts each call.
    RichTextCache::Convert convert = [this](const QByteArray& rtf) {
        converterThread = QThread::currentThread();
        ++converted;
        return "<p>" + rtf + "</p>";
    };
};

TEST_F(RichTextCacheTest, ConvertsOnAWorkerAndAnswersOnTheEventThread)
{
    // The last argument is the size below which a text is converted at once. With 0, even a 3-byte
    // file goes to the worker, so no answer can arrive before ask returns.
    RichTextCache cache(convert, RichTextCache::kDefaultMaxKeptBytes, 0);
    const QString path = file("qeltaPage.rtf", "one");
    auto answers = std::make_shared<Answers>();
    ask(cache, path, answers);
    // Still empty right after ask, so the callback was not run synchronously.
    EXPECT_TRUE(answers->html.empty()) << "the first conversion answers later";
    ASSERT_TRUE(wait_for(answers, 1));
    EXPECT_EQ(answers->html[0], "<p>one</p>");
    // The conversion ran off the test thread, but the answer came back on it.
    EXPECT_NE(converterThread.load(), QThread::currentThread());
    EXPECT_EQ(answers->threads[0], QThread::currentThread());

    // Unchanged: at once, from what was kept.
    ask(cache, path, answers);
    // The size is 2 without any wait, so the kept result was answered inside ask itself.
    ASSERT_EQ(answers->html.size(), 2u);
    EXPECT_EQ(answers->html[1], "<p>one</p>");
    EXPECT_EQ(cache.conversions(), 1);
    EXPECT_EQ(converted.load(), 1);
}

TEST_F(RichTextCacheTest, VisitorsOfATextBeingConvertedShareOneConversion)
{
    RichTextCache cache(convert, RichTextCache::kDefaultMaxKeptBytes, 0);
    const QString path = file("qeltaPage.rtf", "shared");
    auto answers = std::make_shared<Answers>();
    // All five requests are made before any event is processed, so the last four find the first
    // conversion still running and must join it.
    for (int i = 0; i < 5; ++i)
        ask(cache, path, answers);
    ASSERT_TRUE(wait_for(answers, 5));
    for (const QByteArray& html : answers->html)
        EXPECT_EQ(html, "<p>shared</p>");
    // A single conversion fed all five callbacks.
    EXPECT_EQ(cache.conversions(), 1);
}

TEST_F(RichTextCacheTest, AChangedOrReplacedFileIsConvertedAgain)
{
    RichTextCache cache(convert, RichTextCache::kDefaultMaxKeptBytes, 0);
    const QString path = file("qeltaPage.rtf", "aaa");
    auto answers = std::make_shared<Answers>();
    ask(cache, path, answers);
    ASSERT_TRUE(wait_for(answers, 1));

    // Same size, new content and date.
    QThread::msleep(20);
    file("qeltaPage.rtf", "bbb");
    ask(cache, path, answers);
    ASSERT_TRUE(wait_for(answers, 2));
    EXPECT_EQ(answers->html[1], "<p>bbb</p>");

    // Same size and date, another file renamed into place (a new inode).
    const QString other = file("other.rtf", "ccc");
    // The access and modification times of path are copied onto other, so after the rename the
    // size and date match and only the inode differs.
    struct timespec times[2] {};
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    times[0] = st.st_atim;
    times[1] = st.st_mtim;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), times, 0), 0);
    // rename replaces path's directory entry with the other file in one step.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    ask(cache, path, answers);
    ASSERT_TRUE(wait_for(answers, 3));
    EXPECT_EQ(answers->html[2], "<p>ccc</p>");
    // Three conversions, one for each distinct file state: aaa, bbb and ccc.
    EXPECT_EQ(cache.conversions(), 3);
}

TEST_F(RichTextCacheTest, SmallTextsAreConvertedAtOnceAndKept)
{
    // The limit is 100 bytes: "small" is 5 bytes, so it is converted on the calling thread and
    // answered inside ask.
    RichTextCache cache(convert, RichTextCache::kDefaultMaxKeptBytes, 100);
    const QString path = file("qeltaPage.rtf", "small");
    auto answers = std::make_shared<Answers>();
    ask(cache, path, answers);
    // Exactly one answer without waiting proves the conversion happened inside ask.
    ASSERT_EQ(answers->html.size(), 1u);
    EXPECT_EQ(answers->html[0], "<p>small</p>");
    ask(cache, path, answers);
    ASSERT_EQ(answers->html.size(), 2u);
    EXPECT_EQ(cache.conversions(), 1);
    // From the limit on, the worker converts.
    file("qeltaPage.rtf", QByteArray(100, 'x'));
    ask(cache, path, answers);
    // Still 2 right after ask, so this conversion was deferred to the worker.
    EXPECT_EQ(answers->html.size(), 2u);
    ASSERT_TRUE(wait_for(answers, 3));
    EXPECT_NE(converterThread.load(), QThread::currentThread());
}

TEST_F(RichTextCacheTest, MissingFilesAndFoldersAnswerEmptyAtOnce)
{
    // With a limit of 0 any conversion would be deferred, yet both answers below arrive inside
    // ask, so neither file reached the converter.
    RichTextCache cache(convert, RichTextCache::kDefaultMaxKeptBytes, 0);
    auto answers = std::make_shared<Answers>();
    ask(cache, dir.filePath("missing.rtf"), answers);
    ask(cache, dir.path(), answers);
    ASSERT_EQ(answers->html.size(), 2u);
    EXPECT_EQ(answers->html[0], "");
    EXPECT_EQ(answers->html[1], "");
    // A missing path and a directory both answer empty without converting anything.
    EXPECT_EQ(cache.conversions(), 0);
}

TEST_F(RichTextCacheTest, KeepsNoMoreThanItsLimit)
{
    // Each answer is 17 bytes and two together would be 34, over the limit of 20, so keeping b
    // must evict a.
    RichTextCache cache(convert, 20, 0); // "<p>" + 10 bytes + "</p>" is 17 characters
    const QString a = file("a.rtf", "0123456789");
    const QString b = file("b.rtf", "abcdefghij");
    auto answers = std::make_shared<Answers>();
    ask(cache, a, answers);
    ASSERT_TRUE(wait_for(answers, 1));
    ask(cache, b, answers);
    ASSERT_TRUE(wait_for(answers, 2));
    // b pushed a out: a is converted again, b is still kept.
    ask(cache, b, answers);
    // b is answered inside ask, so it is still kept.
    EXPECT_EQ(answers->html.size(), 3u);
    ask(cache, a, answers);
    ASSERT_TRUE(wait_for(answers, 4));
    EXPECT_EQ(answers->html[3], "<p>0123456789</p>");
    // Three conversions: a, b, then a again after its eviction.
    EXPECT_EQ(cache.conversions(), 3);
}

TEST_F(RichTextCacheTest, DestroyedWhileConvertingAnswersNobodyAndDoesNotCrash)
{
    // The 100 ms sleep keeps the worker busy past the end of the scope, so the cache is destroyed
    // while still converting.
    auto slow = [](const QByteArray& rtf) {
        QThread::msleep(100);
        return rtf;
    };
    auto answers = std::make_shared<Answers>();
    {
        RichTextCache cache(slow, RichTextCache::kDefaultMaxKeptBytes, 0);
        ask(cache, file("qeltaPage.rtf", "x"), answers);
    }
    // One pass of the event loop would deliver any answer already posted; none may reach answers.
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers->html.empty());
}

} // namespace
