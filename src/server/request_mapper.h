#pragma once

#include "server/http_text.h"
#include "server/served_tree.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <vector>

namespace korvane::server {

enum class Method { None, Get, Post, Head };

// Finds the method (the first step of `decrypter`, the request dispatcher):
// "get" or "post" anywhere in the first 25 characters, lower-cased; POST wins
// when both occur (a HEAD request for /budget is therefore a GET).
Method detect_method(QStringView request);

// What a GET request asks for, once its path is decoded and mapped.
struct GetRequest {
    QString host;        // Host header value, or the address the request came in on
    QString referer;     // referring path, the site's own address removed
    QString urlBase;     // base address for the links of folder pages
    VPath chemin1;       // mapped path ("path") of the file or folder asked for
    std::vector<Champ> champsGet; // the query string's fields
    // False when the path was looked for beside the referring page: the
    // answer then depends on the Referer as well as on the request line.
    bool direct = true;
};

// Gives the address a request came in on ("address:port"). Finding it
// costs a system call, so it is asked for only when a request has no
// usable Host header.
using HostSource = std::function<QString()>;

// Maps the text of a GET request onto the served tree (the request handler
// of GET). `defaultHost` stands for a missing or malformed Host header;
// nothing of one request is kept for the next.
GetRequest method_GET(QStringView requestText, const ServedTree& tree, const HostSource& defaultHost);
inline GetRequest method_GET(QStringView requestText, const ServedTree& tree, const QString& defaultHost)
{
    return method_GET(requestText, tree, [&defaultHost] { return defaultHost; });
}

// What a POST request names and posts.
struct PostRequest {
    VPath target; // in the served tree
    std::vector<Champ> champsPost; // the posted form's fields
    QString getLine; // the request line from "post" on, for display
    QString host; // empty when missing or malformed
    QString referer;
};

// Reads a POST request (the request handler of POST): its target in the
// served tree and its form fields.
PostRequest method_POST(QStringView requestText);

// A Host value as RFC 3986 allows it: a name or an address, then an
// optional port. Anything else (markup, spaces, paths) is refused.
bool valid_host(QStringView host);

// The lower-cased, trimmed request path between the first "/" and
// "HTTP/1.", still escaped.
QString request_path(QStringView lowerRequest);
// The same, from a request as it came: only the path is lower-cased.
QString lower_request_path(QStringView request);

} // namespace korvane::server
