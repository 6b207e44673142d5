/*
 * Reads and writes the [Settings] group of an INI file through QSettings, keeping an in-memory
 * copy keyed by lower-cased names so that lookups ignore case. Each read except storedKey() first
 * calls refresh(). refresh() reloads the whole copy when the file's modification time or size has
 * changed, checking at most every half second. A successful write updates the file, then the copy
 * and its recorded time and size, so the write itself causes no reload. m_generation rises at each
 * load and each change.
 */
#include "core/settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace korvane::core {

namespace {
const QString kGroup = QStringLiteral("Settings");

qint64 nowMs()
{
    // A monotonic clock started on first use. Only differences between its readings are used.
    static QElapsedTimer clock = [] { QElapsedTimer t; t.start(); return t; }();
    return clock.elapsed();
}
} // namespace

Settings::Settings(QString path) : m_path(path.isEmpty() ? defaultPath() : std::move(path))
{
    load();
}

QString Settings::defaultPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Korvane/Korvane.conf");
}

void Settings::load() const
{
    ++m_generation;
    m_values.clear();
    QFileInfo info(m_path);
    // An absent file is recorded as a null time and size -1, so creating it later counts as a
    // change.
    m_loadedMtime = info.exists() ? info.lastModified() : QDateTime();
    m_loadedSize = info.exists() ? info.size() : -1;
    m_lastCheckMs = nowMs();
    if (!info.exists())
        return;
    QSettings ini(m_path, QSettings::IniFormat);
    ini.beginGroup(kGroup);
    const QStringList keys = ini.childKeys();
    for (const QString& k : keys)
        m_values.insert(k.toLower(), {k, ini.value(k).toString()});
    ini.endGroup();
}

void Settings::refresh() const
{
    // Checking the file costs a stat(); do it at most every half second.
    if (nowMs() - m_lastCheckMs < 500)
        return;
    m_lastCheckMs = nowMs();
    QFileInfo info(m_path);
    const QDateTime mtime = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    // Either difference reloads everything, which also picks up writes by other processes.
    if (mtime != m_loadedMtime || size != m_loadedSize)
        load();
}

QString Settings::value(const QString& key, const QString& fallback) const
{
    refresh();
    auto it = m_values.constFind(key.toLower());
    return it == m_values.constEnd() ? fallback : it->second;
}

bool Settings::boolValue(const QString& key, bool fallback) const
{
    refresh();
    auto it = m_values.constFind(key.toLower());
    if (it == m_values.constEnd())
        return fallback;
    const QString v = it->second.trimmed();
    // "True", "1" and "-1" count as true. Any other stored text, such as "yes", gives false rather
    // than the fallback.
    return v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || v == QLatin1String("-1")
        || v == QLatin1String("1");
}

int Settings::intValue(const QString& key, int fallback) const
{
    bool ok = false;
    // value() already refreshes. Text that is not a number, such as "" or "12a", gives the
    // fallback.
    const int v = value(key).trimmed().toInt(&ok);
    return ok ? v : fallback;
}

bool Settings::contains(const QString& key) const
{
    refresh();
    return m_values.contains(key.toLower());
}

QString Settings::storedKey(const QString& key) const
{
    auto it = m_values.constFind(key.toLower());
    return it == m_values.constEnd() ? key : it->first;
}

bool Settings::setValue(const QString& key, const QString& value)
{
    refresh();
    // The folder is created first so that QSettings can write a file that did not exist yet.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const QString k = storedKey(key);
    QSettings ini(m_path, QSettings::IniFormat);
    ini.beginGroup(kGroup);
    ini.setValue(k, value);
    ini.endGroup();
    ini.sync();
    // On failure, the in-memory copy is left as it was.
    if (ini.status() != QSettings::NoError)
        return false;
    m_values.insert(key.toLower(), {k, value});
    ++m_generation;
    QFileInfo info(m_path);
    // Recording the written file's time and size keeps the next refresh() from reloading it.
    m_loadedMtime = info.lastModified();
    m_loadedSize = info.size();
    return true;
}

bool Settings::setBool(const QString& key, bool value)
{
    return setValue(key, value ? QStringLiteral("True") : QStringLiteral("False"));
}

bool Settings::remove(const QString& key)
{
    refresh();
    const QString k = storedKey(key);
    QSettings ini(m_path, QSettings::IniFormat);
    ini.beginGroup(kGroup);
    ini.remove(k);
    ini.endGroup();
    ini.sync();
    m_values.remove(key.toLower());
    ++m_generation;
    return ini.status() == QSettings::NoError;
}

} // namespace korvane::core
