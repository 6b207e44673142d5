/*
 * Reads and writes passwords in the desktop secret store through QtKeychain jobs, and turns each
 * job into exactly one readFinished or writeFinished signal for its key. start_once pairs every
 * job with a single-shot timer: whichever comes first, the job's finished signal or the timeout,
 * gives the answer, and the other is then ignored through a shared flag. A timeout is reported as
 * a failed call with its own error text.
 */
#include "mail/keychain_password_store.h"

#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <functional>
#include <memory>

namespace korvane::mail {

const QString KeychainPasswordStore::kService = QStringLiteral("Korvane mail");

namespace {
// A missing entry still counts as an answer: the store responded, it just holds nothing under that
// key.
bool store_answered(QKeychain::Error error)
{
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

// Starts `job` (never with the plain-file fallback: that would be a password
// in a file) and gives its answer once: `answer(job)` when it finishes, or
// `timedOut()` when the store does not answer within `timeoutMs`. Neither
// runs once `owner` is gone.
void start_once(QKeychain::Job* job, QObject* owner, int timeoutMs, std::function<void(QKeychain::Job*)> answer,
                std::function<void()> timedOut)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    // Shared by both lambdas, so whichever of finish and timeout comes second sees the flag set
    // and returns.
    auto done = std::make_shared<bool>(false);
    QPointer<QObject> alive(owner);
    // With `owner` as the context object, Qt drops the queued call once the owner is destroyed;
    // the QPointer check guards the same case inside the lambda.
    QObject::connect(job, &QKeychain::Job::finished, owner, [alive, done, answer = std::move(answer)](QKeychain::Job* j) {
        if (*done || !alive)
            return;
        *done = true;
        answer(j);
    });
    QTimer::singleShot(timeoutMs, owner, [alive, done, timedOut = std::move(timedOut)] {
        if (*done || !alive)
            return;
        *done = true;
        timedOut();
    });
    job->start();
}
} // namespace

KeychainPasswordStore::KeychainPasswordStore(QObject* parent) : PasswordStore(parent) {}

void KeychainPasswordStore::read(const QString& key)
{
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    start_once(
        job, this, m_timeoutMs,
        [this, key](QKeychain::Job* j) {
            auto* r = static_cast<QKeychain::ReadPasswordJob*>(j);
            const bool answered = store_answered(r->error());
            // The password text is sent only on NoError, `answered` is also true for
            // EntryNotFound, and an error string is sent only when the store did not answer.
            emit readFinished(key, r->error() == QKeychain::NoError ? r->textData() : QString(), answered,
                              answered ? QString() : r->errorString());
        },
        [this, key] { emit readFinished(key, QString(), false, QStringLiteral("no answer in time")); });
}

void KeychainPasswordStore::write(const QString& key, const QString& password)
{
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key);
    job->setTextData(password);
    start_once(
        job, this, m_timeoutMs,
        [this, key](QKeychain::Job* j) {
            // For a write only NoError counts as success; EntryNotFound is reported as a failure
            // here.
            const bool answered = j->error() == QKeychain::NoError;
            emit writeFinished(key, answered, answered ? QString() : j->errorString());
        },
        [this, key] { emit writeFinished(key, false, QStringLiteral("no answer in time")); });
}

} // namespace korvane::mail
