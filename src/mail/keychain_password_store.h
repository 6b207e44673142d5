#pragma once

#include "mail/password_store.h"

namespace korvane::mail {

// The desktop's secret store (Secret Service or KWallet) through QtKeychain.
// Only the desktop program links it: the headless one never keeps passwords.
class KeychainPasswordStore : public PasswordStore {
    Q_OBJECT
public:
    explicit KeychainPasswordStore(QObject* parent = nullptr);

    // How long a store may take before it counts as absent (a session bus
    // without a keyring can leave a call hanging for its own 25 s).
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    void read(const QString& key) override;
    void write(const QString& key, const QString& password) override;

    static const QString kService;   // "Korvane mail"

private:
    int m_timeoutMs = 8000;
};

} // namespace korvane::mail
