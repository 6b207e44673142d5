#pragma once

#include "server/small_files.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>

// Writes a file for a test, making its folders first.
inline void write_test_file(const QString& path, const QByteArray& bytes = "abc")
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Waits until the files were last changed long enough ago to be kept in
// memory (a file changed less than a second before it is read is not).
inline void wait_until_settled(const QStringList& paths)
{
    const QDeadlineTimer deadline(10000);
    for (const QString& p : paths) {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0) << p.toStdString();
        const qint64 changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        while (korvane::server::SmallFiles::now_ns() - changed < 1100000000LL && !deadline.hasExpired())
            QThread::msleep(20);
    }
}
