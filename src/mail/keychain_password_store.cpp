#include "mail/keychain_password_store.h"

#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace korvane::mail {

const QString KeychainPasswordStore::kService = QStringLiteral("Korvane mail");

namespace {
// The answer of one job, given once: by the job or by the time limit.
struct Once {
    bool done = false;
};

bool store_answered(QKeychain::Error error)
{
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}
} // namespace

KeychainPasswordStore::KeychainPasswordStore(QObject* parent) : PasswordStore(parent) {}

void KeychainPasswordStore::read(const QString& key)
{
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setAutoDelete(true);
    job->setKey(key);
    // Never the plain-file fallback: that would be a password in a file.
    job->setInsecureFallback(false);
    auto once = std::make_shared<Once>();
    QPointer<KeychainPasswordStore> self(this);
    connect(job, &QKeychain::Job::finished, this, [self, once, key](QKeychain::Job* j) {
        if (once->done || !self)
            return;
        once->done = true;
        auto* r = static_cast<QKeychain::ReadPasswordJob*>(j);
        const bool answered = store_answered(r->error());
        emit self->readFinished(key, r->error() == QKeychain::NoError ? r->textData() : QString(), answered,
                                answered ? QString() : r->errorString());
    });
    QTimer::singleShot(m_timeoutMs, this, [self, once, key] {
        if (once->done || !self)
            return;
        once->done = true;
        emit self->readFinished(key, QString(), false, QStringLiteral("no answer in time"));
    });
    job->start();
}

void KeychainPasswordStore::write(const QString& key, const QString& password)
{
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setAutoDelete(true);
    job->setKey(key);
    job->setInsecureFallback(false);
    job->setTextData(password);
    auto once = std::make_shared<Once>();
    QPointer<KeychainPasswordStore> self(this);
    connect(job, &QKeychain::Job::finished, this, [self, once, key](QKeychain::Job* j) {
        if (once->done || !self)
            return;
        once->done = true;
        const bool answered = j->error() == QKeychain::NoError;
        emit self->writeFinished(key, answered, answered ? QString() : j->errorString());
    });
    QTimer::singleShot(m_timeoutMs, this, [self, once, key] {
        if (once->done || !self)
            return;
        once->done = true;
        emit self->writeFinished(key, false, QStringLiteral("no answer in time"));
    });
    job->start();
}

} // namespace korvane::mail
