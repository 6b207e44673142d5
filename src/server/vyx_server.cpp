#include "server/vyx_server.h"

#include "server/builtin_pictures.h"
#include "server/request_frame.h"

#include "core/home.h"
#include "core/text.h"

#include <QDateTime>
#include <QHostInfo>
#include <QLocale>
#include <QNetworkInterface>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::server {

namespace {

qint64 monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

constexpr qsizetype kLogLimit = 64 * 1024;
constexpr int kDefaultMaxConnections = 512;
// Freed receive buffers worth that much make the allocator give memory back.
constexpr std::size_t kTrimThreshold = 4 * 1024 * 1024;
// How long accepting stays paused when not even a refusal can be accepted.
constexpr int kAcceptRetryMs = 100;
// Connections accepted per turn of the loop at most. Each one is answered at
// once when its request is already there, and a client that reconnects as
// soon as it is answered keeps the queue full: accepting until the queue is
// empty would make the connections accepted just before their request came
// wait for the whole run (hundreds of milliseconds at a thousand clients).
constexpr int kAcceptBatch = 64;
// Events taken from epoll per turn; the loop goes back to the event loop
// (timers, the log) between turns.
constexpr int kEventBatch = 256;
// A connection accepted less than that long ago that has sent nothing yet is
// not dropped to make room past the cap (up to twice the cap): its request
// may be on its way.
constexpr qint64 kYoungMs = 1000;
// How long an answered connection waits half-closed for its peer to close,
// and how many may wait so at once: at most a quarter of the descriptors the
// process may open, so that visitors who never close cannot use them up.
constexpr qint64 kClosingMs = 2000;
constexpr std::size_t kMaxClosing = 1024;

std::size_t max_closing()
{
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return kMaxClosing;
    return std::clamp<std::size_t>(std::size_t(r.rlim_cur / 4), 16, kMaxClosing);
}

// "a.b.c.d:port", as inet_ntop and the port in decimal would write it; made
// by hand because it is made for every connection.
QString address_text(const sockaddr_in& a)
{
    char16_t text[INET_ADDRSTRLEN + 6];
    char16_t* p = text;
    const auto put = [&p](unsigned v) {
        char16_t digits[5];
        int n = 0;
        do {
            digits[n++] = char16_t(u'0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0)
            *p++ = digits[--n];
    };
    const std::uint32_t ip = ntohl(a.sin_addr.s_addr);
    for (int shift = 24; shift >= 0; shift -= 8) {
        put((ip >> shift) & 0xff);
        *p++ = shift > 0 ? u'.' : u':';
    }
    put(ntohs(a.sin_port));
    return QString(reinterpret_cast<const QChar*>(text), p - text);
}

QString errno_text(int e)
{
    return QString::fromLocal8Bit(strerror(e));
}

constexpr int kDefaultStreamMaxFps = 30;
// How often the stream looks for a new camera frame while someone watches;
// short enough that a frame waits little, the cap itself is kept by the hub.
constexpr int kStreamPollMs = 10;
// How long an answer to an address that guessed too often is held back.
constexpr int kThrottleDelayMs = 2000;

int stream_max_fps(const Vyx_Server::Options& options, const core::Settings& settings)
{
    int fps = options.streamMaxFps;
    if (fps <= 0)
        fps = settings.intValue(QStringLiteral("StreamMaxFps"), kDefaultStreamMaxFps);
    return fps > 0 ? fps : kDefaultStreamMaxFps;
}

QByteArray stream_placeholder()
{
    const auto picture = builtin_picture(u"vyx_webcam_closed_H240_W320.jpg");
    return picture ? picture->toByteArray() : QByteArray();
}

// The live stream's name, in any case and at the top of the tree, with any
// query string (browsers add one to defeat caching). `requested` is the path
// as the request line gives it: the mapped path may have the referring
// page's folder in front, and a page anywhere must reach the stream.
bool is_stream_path(const QString& requested)
{
    const qsizetype q = requested.indexOf(u'?');
    QString path = q < 0 ? requested : requested.left(q);
    path.replace(u'/', u'\\');
    if (path.startsWith(u'\\'))
        path.remove(0, 1);
    return path.compare(QLatin1String("stream.mjpg"), Qt::CaseInsensitive) == 0;
}

// Appends `n` in decimal, as QString::number writes it, without a string of
// its own: log lines are made for every request.
void append_number(QString& text, int n)
{
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    text += QLatin1String(digits, end);
}

// Whether the request's path can be the stream's (see is_stream_path): its
// name must come right after the first "/", past spaces and one more
// separator. Looked at before the path is made, which most requests then
// skip.
bool may_name_stream(QStringView head)
{
    qsizetype i = head.indexOf(u'/') + 1;
    while (i < head.size() && head[i] == u' ')
        ++i;
    if (i < head.size() && (head[i] == u'/' || head[i] == u'\\'))
        ++i;
    return index_nocase(head.mid(std::min(i, head.size()), 11), QLatin1String("stream.mjpg")) == 0;
}

// Reads and drops what the peer sent, until nothing more is there; the
// last recv() result tells why it stopped (0: the peer closed its side).
ssize_t drain(int fd)
{
    char sink[4096];
    ssize_t got;
    while ((got = ::recv(fd, sink, sizeof sink, 0)) > 0) {
    }
    return got;
}

// The peer's address without its port.
QString peer_address(const QString& peer)
{
    const qsizetype colon = peer.lastIndexOf(u':');
    return colon < 0 ? peer : peer.left(colon);
}

} // namespace

Vyx_Server::Vyx_Server(core::Settings& settings, ServerHooks hooks, Options options, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_options(std::move(options)),
      m_tree(m_options.home, m_options.root.isEmpty() ? core::site_root(m_options.home) : m_options.root),
      m_responder(m_tree, settings, hooks),
      m_auth(settings),
      m_stream(std::move(hooks.streamFrame), stream_placeholder(), stream_max_fps(m_options, settings))
{
    if (m_options.address == QHostAddress(QHostAddress::AnyIPv4)) {
        const QString wanted = m_settings.value(QStringLiteral("ListenAddress")).trimmed();
        QHostAddress address;
        if (wanted.isEmpty() || wanted == QLatin1String("*"))
            ;
        else if (address.setAddress(wanted) && address.protocol() == QAbstractSocket::IPv4Protocol)
            m_options.address = address;
        else
            m_addressError = QStringLiteral("The setting ListenAddress (%1) is not an IPv4 address").arg(wanted);
    }
    m_streamTimer.setInterval(kStreamPollMs);
    m_streamTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_streamTimer, &QTimer::timeout, this, &Vyx_Server::streamTick);
    m_limits.idleLimitMs = m_options.idleLimitMs;
    m_limits.stallLimitMs = m_options.stallLimitMs;
    m_limits.pageLimitMs = m_options.pageLimitMs;
    m_maxConnections = m_options.maxConnections;
    if (m_maxConnections <= 0)
        m_maxConnections = m_settings.intValue(QStringLiteral("MaxConnections"), kDefaultMaxConnections);
    if (m_maxConnections <= 0)
        m_maxConnections = kDefaultMaxConnections;
    m_maxClosing = max_closing();
    m_responder.uploadRefused = [this] {
        if (m_serving)
            logRefusal(m_serving->index(), m_serving->peer(), u"the upload program is still running");
    };

    // sendfile() (files and stream frames) cannot be told MSG_NOSIGNAL: a
    // peer that left must cost its connection, not the process.
    struct sigaction pipe {};
    if (::sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
    // The served tree exists before the first request can arrive.
    m_createdTree = m_tree.createDefaultTree();
    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (m_epollFd >= 0) {
        m_notifier = new QSocketNotifier(m_epollFd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &Vyx_Server::onEvents);
    } else {
        m_lastError = errno_text(errno);
    }
    m_watchdog.setInterval(1000);
    connect(&m_watchdog, &QTimer::timeout, this, &Vyx_Server::watchdog);
    m_watchdog.start();
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(kAcceptRetryMs);
    connect(&m_acceptRetry, &QTimer::timeout, this, &Vyx_Server::resumeAccepting);
}

Vyx_Server::~Vyx_Server()
{
    stopListening();
    for (auto& [fd, c] : m_conns)
        ::close(fd);
    m_conns.clear();
    for (const auto& [fd, since] : m_closing)
        ::close(fd);
    m_closing.clear();
    if (m_epollFd >= 0)
        ::close(m_epollFd);
    if (m_spareFd >= 0)
        ::close(m_spareFd);
}

bool Vyx_Server::btn_server_Click()
{
    if (isListening()) {
        stopListening();
        return false;
    }
    m_nbConnexions = 0;
    if (!m_addressError.isEmpty()) {
        m_lastError = m_addressError;
        return false;
    }
    bool allDenied = true;
    if (listenOnRange(m_options.firstPort, m_options.portCount, &allDenied))
        return true;
    // Without privileges the low ports are all refused: an ordinary user
    // still gets a server, on the first free port of the second range.
    const int second = m_options.unprivilegedFirstPort;
    if (!allDenied || second <= 0 || second == m_options.firstPort)
        return false;
    const QString denied = m_lastError;
    if (!listenOnRange(second, m_options.portCount, &allDenied))
        return false;
    appendLog(QStringLiteral("\r\n Ports %1 to %2: %3; listening on port %4 instead")
                  .arg(m_options.firstPort)
                  .arg(std::min(int(m_options.firstPort) + m_options.portCount - 1, 65535))
                  .arg(denied)
                  .arg(m_port));
    return true;
}

bool Vyx_Server::listenOnRange(int first, int count, bool* allDenied)
{
    const int last = first + count - 1;
    for (int port = first; port <= last && port <= 65535; ++port) {
        m_port = quint16(port);
        if (listenOn(m_port)) {
            m_responder.listenPort = m_port;
            return true;
        }
        if (m_lastErrno != EACCES)
            *allDenied = false;
    }
    return false;
}

bool Vyx_Server::listenOn(quint16 port)
{
    const auto fail = [this](int fd) {
        m_lastErrno = errno;
        m_lastError = errno_text(m_lastErrno);
        if (fd >= 0)
            ::close(fd);
        return false;
    };
    if (m_epollFd < 0) {
        errno = EBADF;
        return fail(-1);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(-1);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(m_options.address.toIPv4Address());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4096) != 0)
        return fail(fd);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev) != 0)
        return fail(fd);
    m_listenFd = fd;
    m_acceptPaused = false;
    m_lastError.clear();
    m_lastErrno = 0;
    return true;
}

void Vyx_Server::stopListening()
{
    if (m_listenFd < 0)
        return;
    // Closing the socket takes it out of the epoll set even if this fails.
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, m_listenFd, nullptr);
    ::close(m_listenFd);
    m_listenFd = -1;
    m_acceptRetry.stop();
    m_acceptPaused = false;
}

QString Vyx_Server::LocalIp() const
{
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    return QStringLiteral("127.0.0.1");
}

QString Vyx_Server::LocalName() const
{
    return QHostInfo::localHostName();
}

int Vyx_Server::LireNbTache(int index) const
{
    for (const auto& [fd, c] : m_conns)
        if (c->index() == index)
            return c->pending();
    return 0;
}

void Vyx_Server::onEvents()
{
    // One turn: what is ready now, the listener among the rest. The epoll
    // descriptor stays readable while more is ready, so the next turn comes
    // right after the timers have had theirs.
    epoll_event events[kEventBatch];
    const int n = ::epoll_wait(m_epollFd, events, kEventBatch, 0);
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_listenFd) {
            acceptSome(kAcceptBatch);
            continue;
        }
        auto it = m_conns.find(fd);
        if (it == m_conns.end()) {
            if (m_closing.contains(fd))
                endClosing(fd, false);
            continue;
        }
        if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            onReadable(*it->second);
        // onReadable may have finished the connection.
        it = m_conns.find(fd);
        if (it != m_conns.end() && (events[i].events & EPOLLOUT))
            flush(*it->second);
    }
}

void Vyx_Server::acceptSome(int limit)
{
    for (int taken = 0; taken < limit && m_listenFd >= 0 && !m_acceptPaused; ++taken) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            adopt(fd, address_text(peer));
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            if (outOfDescriptors())
                continue;
            return;
        }
        return; // EAGAIN and anything else: wait for the next event
    }
}

bool Vyx_Server::outOfDescriptors()
{
    // Linux answers EMFILE before it looks at the queue, so this must never
    // loop on its own: each turn either frees a descriptor or stops.
    if (!m_closing.empty()) {
        // Answered connections waiting for their peer go first.
        endClosingSince(std::numeric_limits<qint64>::max());
        return true;
    }
    if (!m_idle.empty()) {
        // Connections that have sent no whole request make room for the
        // newcomer and for the file its answer opens: with one freed, the
        // newcomer was taken in and then had nothing sent back.
        dropOldestIdle(u"dropped: out of file descriptors");
        dropOldestIdle(u"dropped: out of file descriptors");
        return true;
    }
    if (m_spareFd >= 0) {
        // Nothing to drop: give up the spare descriptor to accept and close
        // one pending connection, so it is refused rather than left waiting.
        ::close(m_spareFd);
        m_spareFd = -1;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int victim = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        const int acceptErrno = errno;
        if (victim >= 0) {
            logRefusal(0, address_text(peer), u"out of file descriptors");
            ::close(victim);
        }
        m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (victim >= 0 && m_spareFd >= 0)
            return true;
        if (victim < 0 && (acceptErrno == EAGAIN || acceptErrno == EWOULDBLOCK))
            return false; // no connection was waiting after all
    }
    // Not even the spare could be had back: stop watching the listener for
    // a moment instead of waking up for it in a loop.
    pauseAccepting();
    return false;
}

void Vyx_Server::pauseAccepting()
{
    if (m_acceptPaused || m_listenFd < 0)
        return;
    epoll_event ev{};
    ev.events = 0;
    ev.data.fd = m_listenFd;
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, m_listenFd, &ev) != 0)
        appendLog(QLatin1String("\r\n Cannot pause accepting: ") + errno_text(errno));
    m_acceptPaused = true;
    m_acceptRetry.start();
}

void Vyx_Server::resumeAccepting()
{
    if (!m_acceptPaused || m_listenFd < 0)
        return;
    if (m_spareFd < 0)
        m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_listenFd;
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, m_listenFd, &ev) != 0) {
        appendLog(QLatin1String("\r\n Cannot resume accepting: ") + errno_text(errno));
        m_acceptRetry.start();
        return;
    }
    m_acceptPaused = false;
    acceptSome(kAcceptBatch);
}

void Vyx_Server::adopt(int fd, const QString& peer)
{
    if (int(m_conns.size()) >= m_maxConnections) {
        if (m_idle.empty()) {
            // Every open connection is being answered: this one waits for
            // nobody.
            logRefusal(0, peer, u"too many connections");
            ::close(fd);
            return;
        }
        // Past the cap the oldest connection that has not completed a
        // request goes (see trimToCap); past twice the cap, whatever its age.
        if (int(m_conns.size()) >= 2 * m_maxConnections)
            dropOldestIdle(u"dropped: too many connections");
        else
            trimToCap(m_maxConnections - 1);
    }
    std::unique_ptr<Connection> c;
    try {
        if (++m_nbConnexions == 32768)
            m_nbConnexions = 1;
        c = std::make_unique<Connection>(m_nextId++, fd, m_nbConnexions, peer, monotonic_ms());
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return;
    }
    Connection& ref = *c;
    const std::uint64_t id = ref.id();
    m_idle.emplace(id, fd);
    m_conns[fd] = std::move(c);
    // The request is most often there already: it is answered at once, and
    // a connection finished that way never enters the epoll set.
    onReadable(ref);
    const auto it = m_conns.find(fd);
    if (it == m_conns.end() || it->second->id() != id)
        return;
    if (!it->second->watched && !setWriteInterest(*it->second, it->second->writing)) {
        if (it->second->handled()) {
            TacheTerminee(*it->second, u"epoll refused the socket");
        } else {
            logRefusal(it->second->index(), peer, errno_text(errno));
            forget(*it->second);
        }
        return;
    }
    // A newcomer let in past the cap keeps its place only while it holds
    // nothing.
    if (int(m_conns.size()) > m_maxConnections)
        trimToCap(m_maxConnections, it->second.get());
}

void Vyx_Server::trimToCap(int cap, Connection* sender)
{
    // The oldest connections that have not completed a request go first.
    // One accepted a moment ago that has sent nothing yet stays, though, up
    // to twice the cap: its request is most likely on its way, and it holds
    // no buffer. With more clients than the cap, dropping the oldest for
    // each newcomer at once would drop connection after connection just
    // before its request arrives, and serve nobody. Connections are kept in
    // the order they came, so the first young one ends the search; a young
    // one that begins to send (`sender`) loses its place then.
    const qint64 t = monotonic_ms();
    while (int(m_conns.size()) > cap && !m_idle.empty()) {
        const auto it = m_conns.find(m_idle.begin()->second);
        if (it == m_conns.end()) {
            m_idle.erase(m_idle.begin());
            continue;
        }
        if (t - it->second->accepted() < kYoungMs)
            break;
        // The sender itself may be the oldest: once dropped it is gone.
        if (it->second.get() == sender)
            sender = nullptr;
        TacheTerminee(*it->second, u"dropped: too many connections");
    }
    if (sender && int(m_conns.size()) > cap && sender->idle() && sender->buffered() > 0)
        TacheTerminee(*sender, u"dropped: too many connections");
}

void Vyx_Server::forget(Connection& c)
{
    m_idle.erase(c.id());
    ::close(c.fd());
    m_conns.erase(c.fd());
}

void Vyx_Server::dropOldestIdle(QStringView why)
{
    if (m_idle.empty())
        return;
    const int fd = m_idle.begin()->second;
    auto it = m_conns.find(fd);
    if (it == m_conns.end()) {
        m_idle.erase(m_idle.begin());
        return;
    }
    TacheTerminee(*it->second, why);
}

void Vyx_Server::onReadable(Connection& c)
{
    char buf[16384];
    Connection::Intake intake = Connection::Intake::Waiting;
    for (;;) {
        const ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
        if (n > 0) {
            const Connection::Intake got = c.receive(buf, std::size_t(n), monotonic_ms());
            if (got != Connection::Intake::Ignored)
                intake = got;
            // A whole request (or a refused one) is all that is read; what
            // may follow is drained when the connection closes.
            if (got == Connection::Intake::Waiting || got == Connection::Intake::Ignored)
                continue;
            break;
        }
        if (n == 0)
            c.setPeerClosed();
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            c.setPeerClosed();
        break;
    }

    if (intake == Connection::Intake::Waiting && c.buffered() > 0 && int(m_conns.size()) > m_maxConnections) {
        // A newcomer let in past the cap began to send: it holds a buffer
        // now, and the cap counts it like the others.
        const int fd = c.fd();
        const std::uint64_t id = c.id();
        trimToCap(m_maxConnections, &c);
        const auto it = m_conns.find(fd);
        if (it == m_conns.end() || it->second->id() != id)
            return;
    }
    if (intake != Connection::Intake::Waiting)
        m_idle.erase(c.id());
    switch (intake) {
    case Connection::Intake::Request:
        try {
            handleRequest(c);
        } catch (const std::bad_alloc&) {
            // This connection cannot be served; the others go on.
            c.dropOutput();
        }
        break;
    case Connection::Intake::TooLarge:
        logRefusal(c.index(), c.peer(), u"request too large");
        c.Emettre({too_large_answer(), nullptr, 0});
        break;
    case Connection::Intake::NotHttp:
        logRefusal(c.index(), c.peer(), u"not an HTTP request");
        break;
    case Connection::Intake::Waiting:
    case Connection::Intake::Ignored:
        break;
    }
    if (c.handled() && intake != Connection::Intake::Waiting && intake != Connection::Intake::Ignored) {
        flush(c);
        return;
    }
    if (!c.peerClosed())
        return;
    // A viewer of the stream leaves by closing: nothing more goes to it.
    if (!c.handled() || c.finished() || c.streaming())
        TacheTerminee(c);
    else if (!setWriteInterest(c, c.hasOutput()))
        TacheTerminee(c, u"epoll refused the socket");
}

QString Vyx_Server::localHost(int fd) const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
        return QStringLiteral("127.0.0.1");
    // Connections mostly come in on the same address: the text is kept.
    if (a.sin_addr.s_addr != m_localAddr || a.sin_port != m_localPort || m_localText.isEmpty()) {
        m_localAddr = a.sin_addr.s_addr;
        m_localPort = a.sin_port;
        m_localText = address_text(a);
        if (ntohs(a.sin_port) == 80)
            m_localText.truncate(m_localText.lastIndexOf(u':'));
    }
    return m_localText;
}

void Vyx_Server::handleRequest(Connection& c)
{
    const std::string request = c.takeRequest();
    // Without a password to ask, a small file asked for again by the same
    // request line gets the answer it got before, while nothing on its way
    // changed.
    const std::optional<std::string_view> line = repeatable_line(request);
    if (line && !m_auth.required(true)) {
        if (const FileAnswers::Known* known = m_fileAnswers.find(*line)) {
            c.Emettre({known->answer, nullptr, 0});
            c.openedLog = known->display;
            return;
        }
    }
    answerRequest(c, core::from_ansi(request.data(), qsizetype(request.size())), line);
}

void Vyx_Server::appendOpened(QString& text, Connection& c)
{
    if (!c.openedLog)
        return;
    text += QLatin1String("\r\n ");
    text += *c.openedLog;
    c.openedLog.reset();
    text += QLatin1String("\r\n ");
    append_number(text, c.index());
    text += QLatin1String("openned : ");
    text += now();
    text += QLatin1String(" from ");
    text += c.peer();
}

void Vyx_Server::logOpened(Connection& c)
{
    if (!c.openedLog)
        return;
    QString text;
    text.reserve(160);
    appendOpened(text, c);
    appendLog(text);
}

void Vyx_Server::answerRequest(Connection& c, const QString& text, std::optional<std::string_view> line)
{
    m_tree.beginRequest();
    m_serving = &c;
    const Method method = detect_method(text);
    if (method == Method::Head)
        c.setHeadOnly();
    switch (method) {
    case Method::Head:
    case Method::Get: {
        const int fd = c.fd();
        GetRequest r = method_GET(text, m_tree, [this, fd] { return localHost(fd); });
        const QStringView head = QStringView(text).left(1024);
        const bool stream = may_name_stream(head) && is_stream_path(lower_request_path(head));
        // Without a password nothing needs one; what else is live matters
        // only to a password kept for it, and costs a look at the served
        // tree: asked only then.
        const bool open = !m_auth.required(true);
        if (!open) {
            const bool live = stream || contains_nocase(r.chemin1.rel, QLatin1String("qelta.jpg"))
                || (m_auth.liveOnly() && m_responder.startsUploadProgram(r.chemin1));
            if (!authorised(c, text, live))
                break;
        }
        const QString display = r.chemin1.display(m_tree.home(), m_tree.root());
        c.openedLog = display;
        if (stream) {
            c.Emettre({stream_header(), nullptr, 0});
            if (method == Method::Get)
                startStream(c);
        } else {
            const QPointer<Vyx_Server> self(this);
            const std::uint64_t id = c.id();
            Answer answer = m_responder.envoyer_le_fichier(r.chemin1, r.urlBase,
                                                           [self, fd, id](std::vector<Reply> replies) {
                                                               if (self)
                                                                   self->deliverLate(fd, id, std::move(replies));
                                                           });
            for (Reply& reply : answer.replies)
                c.Emettre(std::move(reply));
            if (answer.later)
                c.waitForPage(monotonic_ms());
            // Only what the request line alone decides is kept: a GET, not
            // a HEAD, nothing looked for beside the referring page, and only
            // under the served folder (the home folder holds the live image).
            if (line && open && method == Method::Get && answer.kept && r.direct
                && answer.kept->path.base == VPath::Root)
                m_fileAnswers.keep(*line, m_tree.root(), *answer.kept, display);
        }
        break;
    }
    case Method::Post: {
        if (!authorised(c, text, true))
            break;
        PostRequest r = method_POST(text);
        clearLog();
        for (Reply& reply : m_responder.answer_post(r))
            c.Emettre(std::move(reply));
        break;
    }
    case Method::None:
        break;
    }
    m_serving = nullptr;
}

bool Vyx_Server::authorised(Connection& c, const QString& text, bool live)
{
    if (!m_auth.required(live))
        return true;
    const QPointer<Vyx_Server> self(this);
    const int fd = c.fd();
    const std::uint64_t id = c.id();
    const WebAuth::Verdict verdict
        = m_auth.check(text, peer_address(c.peer()), monotonic_ms(), [self, fd, id, text](WebAuth::Verdict v) {
              if (self)
                  self->passwordChecked(fd, id, text, v);
          });
    if (verdict == WebAuth::Verdict::Open || verdict == WebAuth::Verdict::Accepted)
        return true;
    if (verdict == WebAuth::Verdict::Checking)
        c.waitForPage(monotonic_ms()); // the request is answered once the verdict comes
    else
        refuseCredentials(c, verdict);
    return false;
}

void Vyx_Server::passwordChecked(int fd, std::uint64_t id, const QString& text, WebAuth::Verdict verdict)
{
    const auto it = m_conns.find(fd);
    if (it == m_conns.end() || it->second->id() != id || !it->second->waitingForPage())
        return;
    Connection& c = *it->second;
    c.pageArrived(monotonic_ms());
    // The accepted credentials are kept by now: answering the request anew
    // lets them through at once.
    if (verdict == WebAuth::Verdict::Accepted) {
        try {
            answerRequest(c, text);
        } catch (const std::bad_alloc&) {
            c.dropOutput();
        }
    } else {
        refuseCredentials(c, verdict);
    }
    flush(c);
}

void Vyx_Server::refuseCredentials(Connection& c, WebAuth::Verdict verdict)
{
    const Reply refusal{WebAuth::unauthorized_answer(), nullptr, 0};
    switch (verdict) {
    case WebAuth::Verdict::Missing:
        logRefusal(c.index(), c.peer(), u"password asked");
        c.Emettre(refusal);
        return;
    case WebAuth::Verdict::Wrong:
        logRefusal(c.index(), c.peer(), u"wrong password");
        c.Emettre(refusal);
        return;
    case WebAuth::Verdict::Throttled:
    case WebAuth::Verdict::Busy: {
        // The answer is held back without holding up anyone else: the
        // connection waits as for a late page, and the refusal comes then.
        logRefusal(c.index(), c.peer(),
                   verdict == WebAuth::Verdict::Busy ? u"too many passwords to check: answer delayed"
                                                     : u"wrong password, too many tries: answer delayed");
        c.waitForPage(monotonic_ms());
        const QPointer<Vyx_Server> self(this);
        const int fd = c.fd();
        const std::uint64_t id = c.id();
        QTimer::singleShot(kThrottleDelayMs, this, [self, fd, id, refusal] {
            if (self)
                self->deliverLate(fd, id, {refusal});
        });
        return;
    }
    case WebAuth::Verdict::Open:
    case WebAuth::Verdict::Accepted:
    case WebAuth::Verdict::Checking:
        return;
    }
}

void Vyx_Server::startStream(Connection& c)
{
    c.startStream();
    m_viewers.insert(c.fd());
    // A newcomer sees the newest picture at once rather than after the next
    // camera frame.
    if (m_stream.hasLatest())
        c.offerFrame(m_stream.latest());
    if (!m_streamTimer.isActive()) {
        m_streamTimer.start();
        streamTick();
    }
}

void Vyx_Server::streamTick()
{
    if (!m_stream.tick(monotonic_ms()))
        return;
    const Reply part = m_stream.latest();
    // flush() may finish a viewer, which changes the set.
    const std::vector<int> viewers(m_viewers.begin(), m_viewers.end());
    for (const int fd : viewers) {
        const auto it = m_conns.find(fd);
        if (it == m_conns.end() || !it->second->streaming())
            continue;
        Connection& c = *it->second;
        c.offerFrame(part);
        // A viewer whose socket is full is woken by epoll when it drains;
        // writing now would only fail again.
        if (!c.writing)
            flush(c);
    }
}

void Vyx_Server::deliverLate(int fd, std::uint64_t id, std::vector<Reply> replies)
{
    const auto it = m_conns.find(fd);
    // The connection closed meanwhile (and its descriptor may serve another
    // one now): the page is dropped.
    if (it == m_conns.end() || it->second->id() != id || !it->second->waitingForPage())
        return;
    Connection& c = *it->second;
    c.pageArrived(monotonic_ms());
    for (Reply& reply : replies)
        c.Emettre(std::move(reply));
    flush(c);
}

bool Vyx_Server::setWriteInterest(Connection& c, bool on)
{
    // Once the peer has closed its side there is nothing more to read, and
    // a level-triggered hang-up would wake the loop for nothing.
    const bool reading = !c.peerClosed();
    if (c.watched && c.writing == on && c.reading == reading)
        return true;
    epoll_event ev{};
    ev.events = (reading ? EPOLLIN | EPOLLRDHUP : 0u) | (on ? EPOLLOUT : 0u);
    ev.data.fd = c.fd();
    // A connection enters the epoll set only once it has to wait for
    // something.
    if (::epoll_ctl(m_epollFd, c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd(), &ev) != 0)
        return false;
    c.watched = true;
    c.writing = on;
    c.reading = reading;
    return true;
}

void Vyx_Server::flush(Connection& c)
{
    // What one write did: bytes went out, the socket is full for now, or the
    // connection cannot go on (the peer left, or a file could not be read
    // to the length its header announced).
    enum class Step { Sent, Full, Broken };
    const auto step = [&c](ssize_t n) {
        if (n > 0) {
            c.touch(monotonic_ms());
            return Step::Sent;
        }
        if (n < 0 && errno == EINTR)
            return Step::Sent;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Step::Full;
        return Step::Broken;
    };
    while (c.hasOutput()) {
        Reply& r = c.front();
        Step s = Step::Sent;
        while (s == Step::Sent && c.headPos < r.head.size()) {
            const ssize_t n = ::send(c.fd(), r.head.constData() + c.headPos, std::size_t(r.head.size() - c.headPos),
                                     MSG_NOSIGNAL);
            if ((s = step(n)) == Step::Sent && n > 0)
                c.headPos += n;
        }
        while (s == Step::Sent && r.file && c.fileOffset < r.fileSize) {
            off_t off = c.fileOffset;
            const auto chunk = std::size_t(std::min<qint64>(r.fileSize - c.fileOffset, 1 << 20));
            if ((s = step(::sendfile(c.fd(), r.file->fd, &off, chunk))) == Step::Sent)
                c.fileOffset = off;
        }
        if (s == Step::Full) {
            logOpened(c);
            if (!setWriteInterest(c, true))
                TacheTerminee(c, u"epoll refused the socket");
            return;
        }
        if (s == Step::Broken) {
            TacheTerminee(c);
            return;
        }
        c.sendCompleted();
    }
    if (c.finished()) {
        TacheTerminee(c, {}, true);
        return;
    }
    logOpened(c);
    // Waiting for a page: nothing to write until it comes.
    if (c.writing || (c.peerClosed() && c.reading))
        if (!setWriteInterest(c, false))
            TacheTerminee(c, u"epoll refused the socket");
}

void Vyx_Server::TacheTerminee(Connection& c, QStringView why, bool complete)
{
    // The request's line, when not written yet, and the closing line go to
    // the log together: both are made for every request.
    QString line;
    line.reserve(256 + why.size());
    appendOpened(line, c);
    const int fd = c.fd();
    const int index = c.index();
    const QString peer = c.peer();
    m_released += c.bufferCapacity();
    m_idle.erase(c.id());
    // Read what the peer may still have sent, so that closing does not turn
    // into a reset that could cut off the answer on its way.
    const ssize_t got = drain(fd);
    const bool peerGone = c.peerClosed() || got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    // Half-closed only while no other connection is open: with others to
    // serve, its extra system calls cost more than they save.
    const bool alone = m_conns.size() == 1;
    if (!complete || peerGone || !alone || !halfClose(fd, c.watched)) {
        // Closing the descriptor takes it out of the epoll set, unless a
        // copy of it lives on for a moment in a child being started: then
        // it would still report events under a number that may be reused.
        if (c.watched)
            ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
    }
    QString streamNote;
    if (c.streaming()) {
        m_viewers.erase(fd);
        streamNote = QStringLiteral(" (stream: %1 frames sent; %2 frames encoded for all viewers)")
                         .arg(std::max(0, c.framesSent()))
                         .arg(m_stream.encoded());
        if (m_viewers.empty()) {
            m_streamTimer.stop();
            m_stream.reset();
        }
    }
    m_conns.erase(fd); // `c` is gone from here on
    line += QLatin1String("\r\n ");
    append_number(line, index);
    line += QLatin1String("closed : ");
    line += now();
    line += QLatin1String(" from ");
    line += peer;
    line += streamNote;
    if (!why.isEmpty()) {
        line += QLatin1String(" (");
        line += why;
        line += u')';
    }
    appendLog(line);
    // A descriptor came back: accept again soon, from the event loop rather
    // than from inside whatever finished this connection.
    if (m_acceptPaused)
        QTimer::singleShot(0, this, &Vyx_Server::resumeAccepting);
}

bool Vyx_Server::halfClose(int fd, bool watched)
{
    if (m_closing.size() >= m_maxClosing || ::shutdown(fd, SHUT_WR) != 0)
        return false;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (::epoll_ctl(m_epollFd, watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0)
        return false;
    try {
        m_closing.emplace(fd, monotonic_ms());
    } catch (const std::bad_alloc&) {
        ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
        return false;
    }
    return true;
}

bool Vyx_Server::endClosing(int fd, bool now)
{
    const ssize_t got = drain(fd);
    if (!now && got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return false;
    m_closing.erase(fd);
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    if (m_acceptPaused)
        QTimer::singleShot(0, this, &Vyx_Server::resumeAccepting);
    return true;
}

void Vyx_Server::endClosingSince(qint64 sinceMs)
{
    std::vector<int> due;
    for (const auto& [fd, since] : m_closing)
        if (since <= sinceMs)
            due.push_back(fd);
    for (const int fd : due)
        endClosing(fd, true);
}

void Vyx_Server::watchdog()
{
    const qint64 t = monotonic_ms();
    endClosingSince(t - kClosingMs);
    std::vector<std::pair<int, Connection::Expiry>> expired;
    for (const auto& [fd, c] : m_conns) {
        const Connection::Expiry e = c->expiry(t, m_limits);
        if (e != Connection::Expiry::None)
            expired.emplace_back(fd, e);
    }
    for (const auto& [fd, e] : expired) {
        auto it = m_conns.find(fd);
        if (it == m_conns.end())
            continue;
        switch (e) {
        case Connection::Expiry::Idle:
        case Connection::Expiry::SlowRequest:
            TacheTerminee(*it->second, u"no complete request in time");
            break;
        case Connection::Expiry::PageLate:
            TacheTerminee(*it->second, u"the page did not come in time");
            break;
        case Connection::Expiry::Stalled:
            TacheTerminee(*it->second, u"the answer stopped moving");
            break;
        case Connection::Expiry::None:
            break;
        }
    }
    // Past the cap, connections given a moment to send their request go
    // once it has passed, oldest first.
    trimToCap(m_maxConnections);
    // Buffers of unfinished requests are freed in the middle of the heap,
    // where the allocator keeps them; give them back to the system once
    // enough of them have gone, so that a flood leaves no lasting mark.
    m_auth.expire(t);
    if (m_released >= kTrimThreshold) {
        m_released = 0;
        ::malloc_trim(0);
    }
}

void Vyx_Server::logRefusal(int index, const QString& peer, QStringView why)
{
    appendLog(QLatin1String("\r\n ") + (index > 0 ? QString::number(index) : QString()) + QLatin1String("refused : ")
              + now() + QLatin1String(" from ") + peer + QLatin1String(" (") + why.toString() + u')');
}

QString Vyx_Server::now() const
{
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    if (second != m_clockSecond) {
        m_clockSecond = second;
        m_clockText = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    }
    return m_clockText;
}

void Vyx_Server::appendLog(const QString& text)
{
    m_log += text;
    if (m_log.size() > kLogLimit)
        m_log.remove(0, m_log.size() - kLogLimit / 2);
    emit logAppended(text);
}

void Vyx_Server::clearLog()
{
    m_log.clear();
    emit logCleared();
}

} // namespace korvane::server
