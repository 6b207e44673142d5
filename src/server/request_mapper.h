#pragma once

#include "server/http_text.h"
#include "server/served_tree.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace korvane::server {

enum class Method { None, Get, Post };

// "get" or "post" anywhere in the first 25 characters, lower-cased; POST wins
// when both occur (a HEAD request for /budget is therefore a GET).
Method detect_method(QStringView request);

// What a GET request asks for, once its path is decoded and mapped.
struct GetRequest {
    QString host;        // Host header value, or the last one seen
    QString referer;     // referring path, the site's own address removed
    QString urlBase;     // base address for the links of folder pages
    VPath chemin1;       // mapped path
    std::vector<Champ> champsGet;
};

// Maps the text of a GET request onto the served tree. `lastHost` is the Host
// value of the previous request, used when this one has none; it is updated.
GetRequest method_GET(QStringView requestText, const ServedTree& tree, QString& lastHost);

// What a POST request names and posts.
struct PostRequest {
    VPath target; // resolved against the home folder
    std::vector<Champ> champsPost;
    QString getLine; // the request line from "post" on, for display
    QString host;
    QString referer;
};

PostRequest method_POST(QStringView requestText, QString& lastHost);

// The lower-cased, trimmed request path between the first "/" and
// "HTTP/1.", still escaped.
QString request_path(QStringView lowerRequest);

} // namespace korvane::server
