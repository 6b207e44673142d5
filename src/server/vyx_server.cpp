#include "server/vyx_server.h"

#include "server/request_frame.h"

#include "core/home.h"
#include "core/text.h"

#include <QDateTime>
#include <QHostInfo>
#include <QLocale>
#include <QNetworkInterface>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>

namespace korvane::server {

namespace {

qint64 monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

constexpr qsizetype kLogLimit = 64 * 1024;

} // namespace

struct Vyx_Server::Conn {
    int fd = -1;
    int index = 0;
    std::string in;
    bool handled = false;   // a request was read and answered (or refused)
    bool peerClosed = false;
    bool writing = false;   // EPOLLOUT is armed
    bool reading = true;    // EPOLLIN is armed
    int pending = 0;        // sends counted and not yet completed
    std::deque<Reply> queue;
    qsizetype headPos = 0;
    qint64 fileOffset = 0;
    qint64 lastActivity = 0;
    qint64 accepted = 0;
};

Vyx_Server::Vyx_Server(core::Settings& settings, ServerHooks hooks, Options options, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_options(std::move(options)),
      m_tree(m_options.home, core::site_root(m_options.home)),
      m_responder(m_tree, settings, std::move(hooks))
{
    // The served tree exists before the first request can arrive.
    m_createdTree = m_tree.createDefaultTree();
    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_notifier = new QSocketNotifier(m_epollFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Vyx_Server::onEvents);
    m_watchdog.setInterval(1000);
    connect(&m_watchdog, &QTimer::timeout, this, &Vyx_Server::watchdog);
    m_watchdog.start();
}

Vyx_Server::~Vyx_Server()
{
    stopListening();
    for (auto& [fd, c] : m_conns)
        ::close(fd);
    m_conns.clear();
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
    const int last = int(m_options.firstPort) + m_options.portCount - 1;
    for (int port = m_options.firstPort; port <= last && port <= 65535; ++port) {
        m_port = quint16(port);
        if (listenOn(m_port))
            return true;
    }
    return false;
}

bool Vyx_Server::listenOn(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_lastError = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(m_options.address.toIPv4Address());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4096) != 0) {
        m_lastError = QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev);
    m_listenFd = fd;
    m_lastError.clear();
    return true;
}

void Vyx_Server::stopListening()
{
    if (m_listenFd < 0)
        return;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, m_listenFd, nullptr);
    ::close(m_listenFd);
    m_listenFd = -1;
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
        if (c->index == index)
            return c->pending;
    return 0;
}

void Vyx_Server::onEvents()
{
    epoll_event events[256];
    for (;;) {
        const int n = ::epoll_wait(m_epollFd, events, 256, 0);
        if (n <= 0)
            return;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_listenFd) {
                acceptAll();
                continue;
            }
            auto it = m_conns.find(fd);
            if (it == m_conns.end())
                continue;
            Conn& c = *it->second;
            if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                onReadable(c);
            // onReadable may have finished the connection.
            it = m_conns.find(fd);
            if (it != m_conns.end() && (events[i].events & EPOLLOUT))
                flush(*it->second);
        }
        if (n < 256)
            return;
    }
}

void Vyx_Server::acceptAll()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: give up this one connection, keep the
                // listener. The spare descriptor makes room to accept and
                // close it, so it does not stay pending forever.
                if (m_spareFd >= 0) {
                    ::close(m_spareFd);
                    const int victim = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (victim >= 0)
                        ::close(victim);
                    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                }
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN and anything else: wait for the next event
        }
        std::unique_ptr<Conn> c;
        try {
            c = std::make_unique<Conn>();
        } catch (const std::bad_alloc&) {
            ::close(fd);
            continue;
        }
        if (++m_nbConnexions == 32768)
            m_nbConnexions = 1;
        c->fd = fd;
        c->index = m_nbConnexions;
        c->lastActivity = c->accepted = monotonic_ms();
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ::close(fd);
            continue;
        }
        Conn& ref = *c;
        m_conns[fd] = std::move(c);
        // The request is often there already; don't wait a loop turn for it.
        onReadable(ref);
    }
}

void Vyx_Server::onReadable(Conn& c)
{
    char buf[16384];
    bool got = false;
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            got = true;
            // Once answered, whatever else the peer sends is not a request.
            if (!c.handled && c.in.size() <= kReceiveLimit)
                c.in.append(buf, std::size_t(n));
            continue;
        }
        if (n == 0)
            c.peerClosed = true;
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            c.peerClosed = true;
        break;
    }
    if (got)
        c.lastActivity = monotonic_ms();

    if (!c.handled && !c.in.empty()) {
        const Frame frame = parse_frame(c.in);
        switch (frame.status) {
        case FrameStatus::Complete:
            c.handled = true;
            try {
                handleRequest(c, frame.size);
            } catch (const std::bad_alloc&) {
                // This connection cannot be served; the others go on.
                c.queue.clear();
            }
            break;
        case FrameStatus::TooLarge:
            c.handled = true;
            c.in.clear();
            Emettre(c, {too_large_answer(), nullptr, 0});
            break;
        case FrameStatus::NotHttp:
            c.handled = true;
            break;
        case FrameStatus::Incomplete:
            break;
        }
        if (c.handled) {
            flush(c);
            return;
        }
    }
    if (c.peerClosed && (c.queue.empty() || !c.handled))
        TacheTerminee(c);
    else if (c.peerClosed)
        setWriteInterest(c, true);
}

void Vyx_Server::handleRequest(Conn& c, std::size_t size)
{
    const QString text = core::from_ansi(c.in.data(), qsizetype(size));
    c.in.clear();
    c.in.shrink_to_fit();
    m_tree.beginRequest();
    switch (detect_method(text)) {
    case Method::Get: {
        GetRequest r = method_GET(text, m_tree, m_lastHost);
        for (Reply& reply : m_responder.envoyer_le_fichier(r.chemin1, r.urlBase))
            Emettre(c, std::move(reply));
        appendLog(QLatin1String("\r\n ") + r.chemin1.display(m_tree.home(), m_tree.root())
                  + QLatin1String("\r\n ") + QString::number(c.index) + QLatin1String("openned : ") + now());
        break;
    }
    case Method::Post: {
        PostRequest r = method_POST(text, m_lastHost);
        clearLog();
        for (Reply& reply : m_responder.answer_post(r))
            Emettre(c, std::move(reply));
        break;
    }
    case Method::None:
        break;
    }
}

void Vyx_Server::Emettre(Conn& c, Reply reply)
{
    ++c.pending;
    c.queue.push_back(std::move(reply));
}

void Vyx_Server::setWriteInterest(Conn& c, bool on)
{
    // Once the peer has closed its side there is nothing more to read, and
    // a level-triggered hang-up would wake the loop for nothing.
    const bool reading = !c.peerClosed;
    if (c.writing == on && c.reading == reading)
        return;
    c.writing = on;
    c.reading = reading;
    epoll_event ev{};
    ev.events = (reading ? EPOLLIN | EPOLLRDHUP : 0u) | (on ? EPOLLOUT : 0u);
    ev.data.fd = c.fd;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, c.fd, &ev);
}

void Vyx_Server::flush(Conn& c)
{
    // What one write did: bytes went out, the socket is full for now, or the
    // connection cannot go on (the peer left, or a file could not be read
    // to the length its header announced).
    enum class Step { Sent, Full, Broken };
    const auto step = [&c](ssize_t n) {
        if (n > 0) {
            c.lastActivity = monotonic_ms();
            return Step::Sent;
        }
        if (n < 0 && errno == EINTR)
            return Step::Sent;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Step::Full;
        return Step::Broken;
    };
    while (!c.queue.empty()) {
        Reply& r = c.queue.front();
        Step s = Step::Sent;
        while (s == Step::Sent && c.headPos < r.head.size()) {
            const ssize_t n = ::send(c.fd, r.head.constData() + c.headPos, std::size_t(r.head.size() - c.headPos),
                                     MSG_NOSIGNAL);
            if ((s = step(n)) == Step::Sent && n > 0)
                c.headPos += n;
        }
        while (s == Step::Sent && r.file && c.fileOffset < r.fileSize) {
            off_t off = c.fileOffset;
            const auto chunk = std::size_t(std::min<qint64>(r.fileSize - c.fileOffset, 1 << 20));
            if ((s = step(::sendfile(c.fd, r.file->fd, &off, chunk))) == Step::Sent)
                c.fileOffset = off;
        }
        if (s == Step::Full) {
            setWriteInterest(c, true);
            return;
        }
        if (s == Step::Broken) {
            TacheTerminee(c);
            return;
        }
        // One send completed.
        --c.pending;
        c.queue.pop_front();
        c.headPos = 0;
        c.fileOffset = 0;
    }
    if (c.handled)
        TacheTerminee(c);
}

void Vyx_Server::TacheTerminee(Conn& c)
{
    const int fd = c.fd;
    const int index = c.index;
    // Read what the peer may still have sent, so that closing does not turn
    // into a reset that could cut off the answer on its way.
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    m_conns.erase(fd); // `c` is gone from here on
    appendLog(QLatin1String("\r\n ") + QString::number(index) + QLatin1String("closed : ") + now());
}

void Vyx_Server::watchdog()
{
    const qint64 t = monotonic_ms();
    std::vector<int> expired;
    for (const auto& [fd, c] : m_conns) {
        const qint64 idle = t - c->lastActivity;
        // A request must also be complete within twice the idle limit, so
        // that a client sending a byte now and then cannot hold a
        // connection for ever.
        const bool slowRequest = t - c->accepted > 2 * qint64(m_options.idleLimitMs);
        if ((!c->handled && (idle > m_options.idleLimitMs || slowRequest))
            || (c->handled && idle > m_options.stallLimitMs))
            expired.push_back(fd);
    }
    for (int fd : expired) {
        auto it = m_conns.find(fd);
        if (it != m_conns.end())
            TacheTerminee(*it->second);
    }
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
