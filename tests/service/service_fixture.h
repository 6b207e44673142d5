/*
 * Gives each parameterized test a temporary folder, a fresh database on its backend and, when
 * asked, a running service process. SetUp skips the test when the backend yields no database
 * address, and TearDown stops the service before dropping the database.
 */
#pragma once

#include "directory_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Each test gets a fresh database on the backend of its parameter and, when
// it asks, the real service on it.
class ServiceTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        m_db = std::make_unique<TestDatabase>(GetParam(), m_dir.path());
        if (m_db->url().isEmpty())
            GTEST_SKIP() << m_db->skipReason().toStdString();
    }
    void TearDown() override
    {
        m_service.reset();
        m_db.reset();
    }

    QString db() const { return m_db->url(); }

    DirectoryProcess& start(QStringList extraArgs = {})
    {
        m_service = std::make_unique<DirectoryProcess>(db(), extraArgs);
        // The process output is printed when the start fails.
        EXPECT_TRUE(m_service->started()) << m_service->output().constData();
        return *m_service;
    }

    void add_user(const QString& login, const QString& email, const QByteArray& password)
    {
        // The password goes in on standard input, ended by a newline.
        const AdminRun r = run_admin_command(db(), {"add-user", login, email}, password + "\n");
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    }

    // Declared first, the folder outlives the database and service built in it.
    QTemporaryDir m_dir;
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<DirectoryProcess> m_service;
};

#define SERVICE_BACKENDS(Suite) \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(Backend::Sqlite, Backend::Postgres), backend_name)
