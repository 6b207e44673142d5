#pragma once

#include <QAbstractSocket>
#include <QString>

namespace korvane::mail {

// The socket error codes the mail form reports, with their texts. They keep
// the numbering users of the program know (10061 is a refused connection),
// whatever the platform's own errno values are.
QString GetWSAErrorString(int code);

// The code for an error of a Qt socket; 0 when there is none that fits.
int wsa_code_for(QAbstractSocket::SocketError error);

// The code for a POSIX errno value; 0 when there is none that fits.
int wsa_code_for_errno(int err);

} // namespace korvane::mail
