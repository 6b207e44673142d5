#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

namespace korvane::server {
class Vyx_Server;
}

namespace korvane::app {

// The face of the server control: the address and port it listens on (a
// link that opens the served tree in the browser), the Run/Stop button and
// the connection log.
class ServerFace : public QWidget {
    Q_OBJECT
public:
    explicit ServerFace(server::Vyx_Server& server, QWidget* parent = nullptr);

    // The start/stop toggle; the caption says "Stop" while listening.
    void btn_server_Click();
    // Address, port and caption again from the server's state.
    void refresh();
    QString address() const;

    QLabel* IP_PC() const { return m_ip; }
    QLabel* link() const { return m_link; }
    QPushButton* btn_server() const { return m_button; }
    QPlainTextEdit* txtOutput() const { return m_log; }

private:
    void append(const QString& text);

    server::Vyx_Server& m_server;
    QLabel* m_ip;
    QLabel* m_link;
    QPushButton* m_button;
    QPlainTextEdit* m_log;
};

} // namespace korvane::app
