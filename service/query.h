#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>

namespace korvane::service {

// The name/value pairs of a query, percent-decoded ("+" stays "+": the
// program sends values unescaped). Nothing when a name comes twice or an
// escape is broken: such a request gets the failure answer.
std::optional<QHash<QByteArray, QByteArray>> parse_query(QByteArrayView query);

// Letters, digits, "_" and "-", 1 to 32 of them.
bool login_shape_ok(const QString& login);
// Dotted IPv4 with four decimal parts of at most 255; nothing else.
bool ipv4_shape_ok(const QString& ip);

} // namespace korvane::service
