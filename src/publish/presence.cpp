/*
 * Finds the program's public IPv4 address through the community service and keeps it in the shared
 * program state. RegisterAddress queues callers and starts a run. attempt sends one GET, and
 * registration_step judges the answer, asking again until kRegistrationAttempts is reached. finish
 * writes the address and image size to the settings, emits registered and runs the queued
 * callbacks.
 */
#include "publish/presence.h"

#include "publish/connection.h"
#include "publish/http_text.h"

#include "core/program_state.h"
#include "core/settings.h"

#include <QPointer>

namespace korvane::publish {

bool is_dotted_ipv4(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& p : parts) {
        if (p.isEmpty() || p.size() > 3)
            return false;
        for (QChar c : p)
            if (c < u'0' || c > u'9')
                return false;
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

RegistrationStep registration_step(const std::optional<QString>& reply, int failures, const QString& currentIP)
{
    auto failed = [failures] {
        // With four attempts, failures 0 to 2 give Retry and failures 3 gives GiveUp, so a run
        // makes at most four requests.
        return failures + 1 >= kRegistrationAttempts ? RegistrationStep{RegistrationStep::GiveUp, {}}
                                                      : RegistrationStep{RegistrationStep::Retry, {}};
    };
    const qsizetype n = reply ? reply->size() : 0;
    if (n < 10 || n > 15)
        return failed();
    const QString first = reply->section(u';', 0, 0);
    if (!first.isEmpty()) {
        // An error page that happens to be short is not an address.
        if (!is_dotted_ipv4(first))
            return failed();
        return {RegistrationStep::Accept, first};
    }
    if (!currentIP.isEmpty())
        return {RegistrationStep::Keep, currentIP};
    return failed();
}

QString registration_url(const Hosts& hosts, const QString& login, int width, int height)
{
    // Query values go in as they are: the service has always read them so.
    if (login.isEmpty())
        return base_url(hosts.directory) + QStringLiteral("/webcam/mon_adr_ip.php3");
    return base_url(hosts.directory) + QStringLiteral("/webcam/adr_ip.php3?username=") + login
        + QStringLiteral("&W=") + QString::number(width) + QStringLiteral("&H=") + QString::number(height);
}

Presence::Presence(core::Settings& settings, QNetworkAccessManager& network, Hosts hosts, QObject* parent)
    : QObject(parent), m_settings(settings), m_network(network), m_hosts(std::move(hosts))
{
}

void Presence::RegisterAddress(const QString& login, std::function<void()> done)
{
    if (done)
        m_waiting.push_back(std::move(done));
    // A call during a run only queues `done`; the counters are reset only when a run starts.
    if (m_running)
        return;
    m_running = true;
    m_failures = 0;
    m_requests = 0;
    // Off line, finish runs before this returns, so `done` has already run.
    if (!ConnectionState()) {
        core::state().CurrentIP = QStringLiteral("127.0.0.1");
        finish();
        return;
    }
    const core::ProgramState& s = core::state();
    m_url = registration_url(m_hosts, login, s.ImageWidth, s.ImageHeight);
    attempt();
}

void Presence::attempt()
{
    ++m_requests;
    QPointer<Presence> self(this);
    // The QPointer drops the answer if the Presence was destroyed meanwhile. A retry is sent at
    // once, without delay.
    HttpGetText(m_network, m_url, [self](std::optional<QString> reply) {
        if (!self)
            return;
        QString& ip = core::state().CurrentIP;
        const RegistrationStep step = registration_step(reply, self->m_failures, ip);
        switch (step.kind) {
        case RegistrationStep::Accept:
            ip = step.address;
            break;
        case RegistrationStep::Keep:
            break;
        case RegistrationStep::Retry:
            ++self->m_failures;
            self->attempt();
            return;
        case RegistrationStep::GiveUp:
            ip = QStringLiteral("127.0.0.1");
            break;
        }
        self->finish();
    });
}

void Presence::finish()
{
    const core::ProgramState& s = core::state();
    m_settings.setValue(QStringLiteral("IP"), s.CurrentIP);
    // Written as "login:width:height", for example "user:320:240".
    m_settings.setValue(QStringLiteral("ImageWH"), s.UserLogin + u':' + QString::number(s.ImageWidth) + u':'
                                                       + QString::number(s.ImageHeight));
    m_running = false;
    const int requests = m_requests;
    // The queue is swapped out and m_running cleared before anyone is told. A callback may
    // therefore start a new registration, which collects its own callers.
    std::vector<std::function<void()>> waiting;
    waiting.swap(m_waiting);
    emit registered(s.CurrentIP, requests);
    for (auto& f : waiting)
        f();
}

} // namespace korvane::publish
