/*
 * Helpers shared by the mail tests: a process-wide Qt application, paths to the Python helper
 * scripts and test data, a bounded event-loop wait, file and test-byte helpers, and three kinds of
 * test peer. The certificate authority, the SMTP server and the mail parser each run a Python
 * script through QProcess and read back what it printed or wrote into a temporary folder. The SMTP
 * server only has a usable port once the script has printed its READY line. The scripted peer is
 * an in-process TCP server that answers each received line with the next scripted reply.
 */
#include "mail_test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

#ifdef KORVANE_MAIL_HAS_UI
#include <QApplication>
#endif

#include <gtest/gtest.h>

namespace korvane::mail::test {

namespace {
// One application object for the whole test program; the form tests need a
// widget application, which the offscreen platform provides without a display.
class AppEnvironment : public ::testing::Environment {
public:
    // Reuses any application that already exists. The offscreen platform is chosen only when the
    // environment does not already name one, so a run can still pick a real display.
    void SetUp() override
    {
        if (QCoreApplication::instance())
            return;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // These are static because a Qt application keeps referring to argc and argv for as long
        // as it lives.
        static int argc = 1;
        static char name[] = "mail_tests";
        static char* argv[] = {name, nullptr};
#ifdef KORVANE_MAIL_HAS_UI
        m_app = std::make_unique<QApplication>(argc, argv);
#else
        m_app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    }

    // The application must go before static destruction takes Qt's own
    // globals away.
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QCoreApplication> m_app;
};
// Registering during static initialisation installs the environment before any test runs;
// googletest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);
} // namespace

QString python()
{
    // The interpreter path is a string literal fixed at compile time by a macro.
    return QStringLiteral(KORVANE_SYSTEM_PYTHON);
}

QString data_path(const QString& name)
{
    // Literal concatenation joins the data folder and "/"; `name` is appended as given.
    return QStringLiteral(KORVANE_MAIL_TEST_DATA "/") + name;
}

// Pumps events in slices of at most 20 ms and sleeps 1 ms between polls so the loop does not spin.
// `done` is called several times per round, so it must be cheap and safe to repeat. The final call
// lets a condition that became true right at the deadline still count.
bool run_until(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!done())
            QThread::msleep(1);
    }
    return done();
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    // An unopenable file and an empty file both give an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Succeeds only when every byte was written; a short write counts as failure.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The first 256 bytes are 0..255 in order, so any size of 256 or more holds every byte value.
// After that each byte is the low byte of a xorshift state seeded from `seed`. For example, size 3
// gives 00 01 02 whatever the seed.
QByteArray pattern_bytes(qsizetype size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(i < 256 ? i : x & 0xFF);
    }
    return out;
}

const TestCa& test_ca()
{
    // Static so the folder and its files outlive every test. The lambda runs once, on the first
    // call, and failures are recorded in `error` rather than thrown, so callers must check it.
    static QTemporaryDir dir;
    static TestCa ca = [] {
        TestCa made;
        made.folder = dir.path();
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(python(), {data_path(QStringLiteral("make_test_ca.py")), made.folder});
        // Output is merged so that the script's complaints end up in the error text.
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            made.error = QStringLiteral("make_test_ca.py failed: ") + QString::fromLocal8Bit(p.readAll());
        return made;
    }();
    return ca;
}

// Starts the script with the mail folder, a "120" argument and the caller's options, forwarding
// its stderr. It then waits up to 20 s for a first stdout line "READY <port>", for example "READY
// 2525" gives port 2525. On any failure m_port stays 0, so started() reports false and error()
// says why.
SmtpServer::SmtpServer(const QStringList& options)
{
    QDir().mkpath(folder());
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(python(), QStringList{data_path(QStringLiteral("smtp_server.py")), folder(), QStringLiteral("120")} + options);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start ") + python();
        return;
    }
    QDeadlineTimer deadline(20000);
    QByteArray out;
    while (!deadline.hasExpired() && !out.contains('\n')) {
        // The wait is clamped to at least 1 ms: Qt treats -1 as "never time out", which would
        // unbound the loop.
        if (!m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        out += m_process.readAllStandardOutput();
    }
    // Only the first line counts; anything printed after it is ignored.
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("READY ")) {
        m_error = QStringLiteral("aiosmtpd did not start: ") + QString::fromLocal8Bit(out);
        return;
    }
    // A non-numeric port parses to 0, which again leaves started() false.
    m_port = quint16(line.mid(6).toUInt());
}

SmtpServer::~SmtpServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Closes stdin and allows the process 5 s to end by itself before it is killed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QByteArray SmtpServer::authLog() const
{
    return read_file(m_dir.path() + QStringLiteral("/auth.log"));
}

// Re-lists the folder on every poll, in file-name order. When time runs out it returns whatever
// was found, which may be fewer than `count`. The names are turned into full paths.
QStringList SmtpServer::waitForMails(int count, int ms)
{
    QStringList found;
    run_until(
        [&] {
            found = QDir(folder()).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
            return found.size() >= count;
        },
        ms);
    for (QString& f : found)
        f = folder() + u'/' + f;
    return found;
}

// The script writes its results as files into a temporary folder. headers.txt holds "Name: value"
// lines, and a repeated name keeps only its last value. body.bin means a single-part mail;
// otherwise part0.bin, part1.bin and so on are read until one is missing. Only parts from 1 on
// have a .name file. `ok` is set only when the script exited with status 0.
ParsedMail parse_mail(const QString& emlPath)
{
    ParsedMail mail;
    QTemporaryDir out;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(python(), {data_path(QStringLiteral("parse_mail.py")), emlPath, out.path()});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        mail.error = QString::fromLocal8Bit(p.readAll());
        // The kill matters after a timeout, where the script may still be running.
        p.kill();
        return mail;
    }
    const QList<QByteArray> lines = read_file(out.path() + QStringLiteral("/headers.txt")).split('\n');
    for (const QByteArray& l : lines) {
        // `colon > 0` drops lines without ": ", lines with an empty name, and the empty line after
        // the final newline.
        const qsizetype colon = l.indexOf(": ");
        if (colon > 0)
            mail.headers[QString::fromLatin1(l.left(colon))] = QString::fromLatin1(l.mid(colon + 2));
    }
    mail.date = QString::fromLatin1(read_file(out.path() + QStringLiteral("/date.txt")).trimmed());
    if (QFile::exists(out.path() + QStringLiteral("/body.bin"))) {
        mail.body = read_file(out.path() + QStringLiteral("/body.bin"));
    } else {
        for (int i = 0;; ++i) {
            const QString bin = out.path() + QStringLiteral("/part%1.bin").arg(i);
            if (!QFile::exists(bin))
                break;
            mail.parts.append(read_file(bin));
            if (i > 0)
                mail.names.append(QString::fromUtf8(read_file(out.path() + QStringLiteral("/part%1.name").arg(i)).split('\n').value(0)));
        }
    }
    mail.ok = true;
    return mail;
}

// Listens on loopback on a free port. Each connection keeps its own buffer, reply counter and
// data-mode flag in shared pointers held by its lambda. Every connection therefore replays the
// script from its first reply, while the received lines of all connections go into one list.
ScriptedPeer::ScriptedPeer(QByteArray greeting, QList<QByteArray> replies)
    : m_greeting(std::move(greeting)), m_replies(std::move(replies))
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            ++m_connections;
            // Parenting the socket to the peer frees it together with the peer.
            s->setParent(this);
            if (!m_greeting.isEmpty())
                s->write(m_greeting);
            auto pending = std::make_shared<QByteArray>();
            auto sent = std::make_shared<int>(0);
            auto inData = std::make_shared<bool>(false);
            connect(s, &QTcpSocket::readyRead, this, [this, s, pending, sent, inData] {
                // At most 1 MiB is taken per signal; the rest stays queued for the next readyRead.
                pending->append(s->read(1 << 20));
                qsizetype lf;
                for (;;) {
                    // Each round consumes one unit: in data mode the whole mail up to and
                    // including "\r\n.\r\n" as a single entry, otherwise one line through its LF.
                    // After each unit the next scripted reply, if any is left, is sent.
                    if (*inData) {
                        // Mail data runs up to the end-of-data line.
                        const qsizetype end = pending->indexOf("\r\n.\r\n");
                        if (end < 0)
                            break;
                        m_lines.append(pending->left(end + 5));
                        pending->remove(0, end + 5);
                        *inData = false;
                    } else {
                        if ((lf = pending->indexOf('\n')) < 0)
                            break;
                        m_lines.append(pending->left(lf + 1));
                        pending->remove(0, lf + 1);
                    }
                    if (*sent < m_replies.size()) {
                        const QByteArray reply = m_replies.at((*sent)++);
                        s->write(reply);
                        if (reply.startsWith("354"))
                            *inData = true;
                        // A smaller read buffer stops the socket pulling more from the kernel.
                        // Dropping this object's connections to the socket ends all further
                        // reading, so the sender sees a server that has stopped.
                        if (*inData && m_stallAtData) {
                            // Leave the data in the kernel's buffers.
                            s->setReadBufferSize(4096);
                            s->disconnect(this);
                            return;
                        }
                        // Counted per connection and checked only after a reply is sent; the
                        // greeting does not count. A value of 0 therefore closes right after the
                        // first reply.
                        if (m_closeAfter >= 0 && *sent >= m_closeAfter)
                            s->disconnectFromHost();
                    }
                }
            });
        }
    });
}

MailFields ann_to_bob(QString text)
{
    MailFields f;
    f.from = QStringLiteral("ann@example.org");
    f.to = QStringLiteral("bob@example.net");
    f.senderName = QStringLiteral("Ann");
    f.subject = QStringLiteral("Webcam");
    f.text = std::move(text);
    return f;
}

} // namespace korvane::mail::test
