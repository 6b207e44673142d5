#pragma once

#include <QByteArray>
#include <QString>

namespace korvane::mail {

// The six steps of sending one mail, as a function of the server's replies:
// reply code in, next thing to send out. Sockets live elsewhere.
class SmtpDialogue {
public:
    enum class Action {
        SendLine,      // send line()
        SendMailData,  // step 5: send the composed mail, then wait for 250
        Sent,          // QUIT was sent (line() holds it): the mail is accepted
        Unexpected,    // the reply does not carry the expected code
        Ignore,        // nothing awaited (a reply after QUIT)
    };

    SmtpDialogue(QString from, QString to);

    // Called once connected: step 0, waiting for the greeting.
    void start();
    // The code of the server's reply; returns what to do next.
    Action onReply(int code);

    int step() const { return m_step; }
    int expectedReply() const { return m_expected; }
    bool awaitingReply() const { return m_awaiting; }
    const QByteArray& line() const { return m_line; }

    // The domain sent with HELO: the sender text after its first "@", the
    // whole text when it has none.
    static QString heloDomain(const QString& from);

private:
    Action next();

    QString m_from;
    QString m_to;
    int m_step = 0;
    int m_expected = 220;
    bool m_awaiting = false;
    QByteArray m_line;
};

} // namespace korvane::mail
