/*
 * Builds the panel that drives one Vyx_Server: a grid with the address labels, the Run/Stop button
 * and a read-only log. The constructor replays the log the server already holds, then follows its
 * logAppended and logCleared signals. Clicks go through btn_server_Click, which toggles the server
 * and then calls refresh, so the caption and link are always redrawn from the server's own state
 * instead of being tracked here.
 */
#include "app/server_face.h"

#include "core/program_state.h"
#include "server/vyx_server.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QScrollBar>

namespace korvane::app {

ServerFace::ServerFace(server::Vyx_Server& server, QWidget* parent)
    : QWidget(parent)
    , m_server(server)
{
    setObjectName(QStringLiteral("Vyx_Server1"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->addWidget(new QLabel(QStringLiteral("Local adress IP:"), this), 0, 0);
    m_ip = new QLabel(this);
    m_ip->setObjectName(QStringLiteral("IP_PC"));
    grid->addWidget(m_ip, 0, 1);
    m_button = new QPushButton(QStringLiteral("Run"), this);
    m_button->setObjectName(QStringLiteral("btn_server"));
    // The button spans both upper rows in the third column, and column 1 takes the spare width.
    grid->addWidget(m_button, 0, 2, 2, 1);
    m_link = new QLabel(this);
    m_link->setObjectName(QStringLiteral("address"));
    m_link->setOpenExternalLinks(true);
    m_link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    grid->addWidget(m_link, 1, 0, 1, 2);
    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("txtOutput"));
    m_log->setReadOnly(true);
    // Past 2000 lines the oldest lines are dropped, so a long-running server keeps the box
    // bounded.
    m_log->setMaximumBlockCount(2000);
    m_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    grid->addWidget(m_log, 2, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    // Text logged before this widget existed is shown first, and the connection below keeps it
    // current.
    append(server.txtOutput());
    connect(&server, &server::Vyx_Server::logAppended, this, &ServerFace::append);
    connect(&server, &server::Vyx_Server::logCleared, m_log, &QPlainTextEdit::clear);
    connect(m_button, &QPushButton::clicked, this, &ServerFace::btn_server_Click);
    refresh();
}

QString ServerFace::address() const
{
    // The link host comes from the shared program state (CurrentIP), while the label shows the
    // server's LocalIp, so the two can differ.
    return QStringLiteral("http://%1:%2/").arg(core::state().CurrentIP).arg(m_server.PortServeur());
}

void ServerFace::refresh()
{
    m_ip->setText(m_server.LocalIp());
    const bool on = m_server.isListening();
    m_button->setText(on ? QStringLiteral("Stop") : QStringLiteral("Run"));
    const QString a = address();
    m_link->setText(on ? QStringLiteral("<a href=\"%1\">%1</a> (port %2)").arg(a.toHtmlEscaped()).arg(m_server.PortServeur())
                       : QStringLiteral("Stopped (last port %1)").arg(m_server.PortServeur()));
}

void ServerFace::btn_server_Click()
{
    const bool wasOn = m_server.isListening();
    const bool on = m_server.btn_server_Click();
    // If the server was off and is still off, the start failed. The warning box is non-modal and
    // deletes itself once closed.
    if (!wasOn && !on) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Korvane"), m_server.lastError(),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    refresh();
}

void ServerFace::append(const QString& text)
{
    // Log entries start with CR LF; the box keeps plain lines.
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Example: "\r\nGET /" becomes "\nGET /" and then "GET /". A bare "\r\n" ends empty and adds
    // no line.
    if (t.startsWith(u'\n'))
        t.remove(0, 1);
    if (t.isEmpty())
        return;
    m_log->appendPlainText(t);
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}

} // namespace korvane::app
