#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace korvane::core {

// Texts the program writes to files and the network are single-byte
// Windows-1252 ("ANSI"); characters outside it become '?'.
QByteArray to_ansi(QStringView text);
QString from_ansi(const QByteArray& bytes);
QString from_ansi(const char* data, qsizetype size);
// The Windows-1252 byte for one character, or -1 when it has none.
int ansi_byte(char16_t c);

// Escapes &, <, >, " and ' so that a text can stand in HTML content and
// attribute values.
QString html_escape(QStringView text);

inline bool contains_ci(QStringView haystack, QStringView needle)
{
    return haystack.contains(needle, Qt::CaseInsensitive);
}

// Visual Basic's Trim: spaces only, not tabs or line breaks.
QString trim_spaces(QStringView s);
QString rtrim_spaces(QStringView s);

} // namespace korvane::core
