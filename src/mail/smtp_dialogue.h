#pragma once

#include "mail/smtp_login.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace korvane::mail {

// The six steps of sending one mail, as a function of the server's replies:
// reply code in, next thing to send out. Sockets live elsewhere.
//
// With STARTTLS or TLS the opening differs: EHLO instead of HELO, STARTTLS
// and EHLO again over the protected connection, then AUTH PLAIN or LOGIN
// when a user is given; MAIL FROM and the later steps follow as always.
// Without them the dialogue is the six steps with HELO, unchanged.
class SmtpDialogue {
public:
    enum class Action {
        SendLine,      // send line()
        SendMailData,  // step 5: send the composed mail, then wait for 250
        Sent,          // QUIT was sent (line() holds it): the mail is accepted
        Unexpected,    // the exchange is over; failure() says why
        Ignore,        // nothing awaited (a reply after QUIT)
        StartTls,      // the server agreed to STARTTLS: start the handshake,
                       // then call onTlsReady()
    };

    SmtpDialogue(QString from, QString to, SmtpLogin login = {});

    // Called once connected (for TLS: once the handshake is done): step 0,
    // waiting for the greeting.
    void start();
    // The server's reply; returns what to do next. `text` is the whole reply
    // (every line), used to read EHLO's extensions and quoted in failures.
    Action onReply(int code, QByteArrayView text = {});
    // The STARTTLS handshake succeeded: EHLO again.
    Action onTlsReady();

    int step() const { return m_step; }
    int expectedReply() const { return m_expected; }
    bool awaitingReply() const { return m_awaiting; }
    // Holds the password while a login line is pending: send it, never log it.
    const QByteArray& line() const { return m_line; }
    // The status line of a failed exchange.
    const QString& failure() const { return m_failure; }
    bool encrypted() const { return m_encrypted; }

    // The domain sent with HELO: the sender text after its first "@", the
    // whole text when it has none.
    static QString heloDomain(const QString& from);

    static const QString kUnexpected;   // "The Server responds with an unexpected Response Code!"

private:
    // Where the opening of a protected dialogue stands.
    enum class Phase { Steps, Ehlo, StartTls, Handshake, AuthLoginUser, AuthLoginPassword, AuthDone };

    Action next();
    Action afterEhlo(QByteArrayView text);
    Action fail(const QString& status);
    Action sendLine(QByteArray line, int expected, Phase phase);

    QString m_from;
    QString m_to;
    SmtpLogin m_login;
    Phase m_phase = Phase::Steps;
    bool m_encrypted = false;
    int m_step = 0;
    int m_expected = 220;
    bool m_awaiting = false;
    QByteArray m_line;
    QString m_failure;
};

} // namespace korvane::mail
