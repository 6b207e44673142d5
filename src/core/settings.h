#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

namespace korvane::core {

// The per-user settings store: one INI file, group "Settings". Keys are
// matched without regard to case, as the program always did; the spelling of
// a key already in the file is kept when it is written again.
//
// The file is read once and re-read when another process (the desktop copy,
// a one-shot command) has changed it, so lookups on the request path cost a
// hash lookup, not a file read.
class Settings {
public:
    // Uses `path` when given, else $XDG_CONFIG_HOME/Korvane/Korvane.conf.
    explicit Settings(QString path = {});

    static QString defaultPath();
    const QString& path() const { return m_path; }

    QString value(const QString& key, const QString& fallback = {}) const;
    // Booleans are stored as True/False; -1, 1 and "true" in any case are
    // read as true as well, anything else as false.
    bool boolValue(const QString& key, bool fallback = false) const;
    int intValue(const QString& key, int fallback = 0) const;
    bool contains(const QString& key) const;

    // Writes through to the file at once. Returns false when it could not be
    // written (read-only file system, permissions).
    bool setValue(const QString& key, const QString& value);
    bool setBool(const QString& key, bool value);
    bool remove(const QString& key);

    // Re-reads the file if it changed on disk since the last read.
    void refresh() const;
    // Moves on whenever a value may have changed (a write, a re-read), so a
    // caller can keep what it derived from the values until then.
    quint64 generation() const { return m_generation; }

private:
    void load() const;
    QString storedKey(const QString& key) const;

    QString m_path;
    // lower-cased key -> (key as written in the file, value)
    mutable QHash<QString, std::pair<QString, QString>> m_values;
    mutable QDateTime m_loadedMtime;
    mutable qint64 m_loadedSize = -1;
    mutable qint64 m_lastCheckMs = 0;
    mutable quint64 m_generation = 0;
};

} // namespace korvane::core
