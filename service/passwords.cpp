#include "service/passwords.h"

#include <sodium.h>

namespace korvane::service {

bool passwords_init()
{
    return sodium_init() >= 0;
}

std::optional<QByteArray> hash_password(const QByteArray& password)
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.constData(), quint64(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    return QByteArray(out);
}

bool verify_password(const QByteArray& hash, const QByteArray& password)
{
    if (hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(hash.constData(), password.constData(), quint64(password.size())) == 0;
}

const QByteArray& decoy_hash()
{
    static const QByteArray hash = [] {
        QByteArray random(32, '\0');
        randombytes_buf(random.data(), size_t(random.size()));
        return hash_password(random.toHex()).value_or(QByteArray());
    }();
    return hash;
}

bool password_shape_ok(const QByteArray& password)
{
    if (password.isEmpty() || password.size() > 128)
        return false;
    for (char c : password) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '&' || c == '#' || c == '%')
            return false;
    }
    return true;
}

} // namespace korvane::service
