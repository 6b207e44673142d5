#pragma once

#include "publish/hosts.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace korvane::core {
class Settings;
}

namespace korvane::publish {

// What one answer of the registration means for the next step.
struct RegistrationStep {
    enum Kind {
        Accept, // `address` is the public address
        Keep,   // a well-formed answer without an address: the current one stays
        Retry,  // ask again
        GiveUp, // four failures: the address is unknown ("127.0.0.1")
    };
    Kind kind = Retry;
    QString address;
};

inline constexpr int kRegistrationAttempts = 4;

// Judges one answer. `failures` counts the failed attempts before this one.
// The service answers "<address>;" possibly followed by more, 10 to 15
// characters in all; an answer of another length, or one whose first field is
// not a dotted IPv4 address, is a failed attempt.
RegistrationStep registration_step(const std::optional<QString>& reply, int failures, const QString& currentIP);

// The registration URL: with a login, the one that also records the image
// size; without, the one that only reports the caller's address.
QString registration_url(const Hosts& hosts, const QString& login, int width, int height);

// Dotted IPv4: four decimal numbers from 0 to 255.
bool is_dotted_ipv4(const QString& text);

// Keeps the program's public address known to the community service.
class Presence : public QObject {
    Q_OBJECT
public:
    Presence(core::Settings& settings, QNetworkAccessManager& network, Hosts hosts, QObject* parent = nullptr);

    void setHosts(Hosts hosts) { m_hosts = std::move(hosts); }
    const Hosts& hosts() const { return m_hosts; }

    // Registers the public address: off line, `CurrentIP` becomes
    // "127.0.0.1" without a request; on line, up to four requests. In both
    // cases the settings "IP" and "ImageWH" are written at the end, and
    // `done` runs. A call while a registration runs joins it.
    void RegisterAddress(const QString& login, std::function<void()> done = {});
    bool registering() const { return m_running; }

signals:
    // The end of a registration: the address now in `CurrentIP`, and how
    // many requests it took (0 when off line).
    void registered(const QString& address, int requests);

private:
    void attempt();
    void finish();

    core::Settings& m_settings;
    QNetworkAccessManager& m_network;
    Hosts m_hosts;
    bool m_running = false;
    QString m_url;
    int m_failures = 0;
    int m_requests = 0;
    std::vector<std::function<void()>> m_waiting;
};

} // namespace korvane::publish
