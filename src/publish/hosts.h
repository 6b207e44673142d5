#pragma once

#include "core/settings.h"

#include <QString>

namespace korvane::publish {

// The community service the program talks to. One korvane-directory answers
// all three roles; the settings let a community split them over machines.
inline constexpr auto kDefaultServiceHost = "directory.korvane.example";

// Each host is "host[:port]"; a value that already starts with "http://" or
// "https://" is taken as the base as it stands.
struct Hosts {
    // Address registration, login check, e-mail lookup, the lists.
    QString directory = QLatin1String(kDefaultServiceHost);
    // The users' public pages and the anonymous live page.
    QString webcamSite = QLatin1String(kDefaultServiceHost);
    // The snapshot upload script.
    QString upload = QLatin1String(kDefaultServiceHost);
};

// The settings "DirectoryHost", "WebcamSiteHost" and "UploadHost"; a blank
// one keeps its default.
inline Hosts hosts_from(const core::Settings& settings)
{
    Hosts h;
    auto read = [&settings](const char* key, QString& into) {
        const QString v = settings.value(QLatin1String(key)).trimmed();
        if (!v.isEmpty())
            into = v;
    };
    read("DirectoryHost", h.directory);
    read("WebcamSiteHost", h.webcamSite);
    read("UploadHost", h.upload);
    return h;
}

// "http://host[:port]" with no trailing slash, ready for a path.
inline QString base_url(const QString& host)
{
    QString base = host;
    if (!base.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !base.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        base.prepend(QLatin1String("http://"));
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

// The host as pages write it after "http://": the scheme dropped.
inline QString bare_host(const QString& host)
{
    QString h = host;
    for (const char* scheme : {"http://", "https://"})
        if (h.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            h.remove(0, qsizetype(qstrlen(scheme)));
    while (h.endsWith(u'/'))
        h.chop(1);
    return h;
}

} // namespace korvane::publish
