#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <list>
#include <string>

class QTcpServer;
class QTcpSocket;

namespace monitor {

// Serves the scrape from the event loop: every connection is a socket with a
// deadline, none holds a thread, so silent or trickling clients cost a
// descriptor each and no scrape waits behind them.
class CMetricsServer final : public QObject {
    Q_OBJECT
  public:
    struct Limits {
        // Beyond this the oldest connection is closed for the newest, so the
        // process never runs out of descriptors and a scrape still gets in.
        int maxConnections = 256;
        // A request's head must arrive whole within this, however it trickles.
        int requestTimeoutMs = 3000;
        // A kept-alive connection with no next request is closed after this.
        int idleTimeoutMs = 5000;
        int maxHeadBytes = 8192;
        // Answers a client has not taken past this stop its requests being
        // read: one that pipelines and never reads would otherwise queue
        // answers without end. Read again once it took half of them.
        qint64 maxUnsentBytes = 64 * 1024;
        // A connection held back that long without taking its answers is closed.
        int stalledTimeoutMs = 5000;
    };

    // `exposition` builds the text a scrape of /metrics returns.
    CMetricsServer(std::function<std::string()> exposition, Limits limits,
                   QObject* parent = nullptr);
    ~CMetricsServer() override;

    // "ADDR:PORT" (port 0 picks a free one). false with a reason.
    bool Listen(const std::string& address, std::string* error);
    int Port() const;
    int Connections() const { return static_cast<int>(connections.size()); }
    // Answers written and not yet taken by their clients, over all connections.
    qint64 UnsentBytes() const;

  private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        QByteArray head;
        QDeadlineTimer deadline;
        // Not read while its client leaves too many answers untaken.
        bool stalled = false;
    };
    using Iterator = std::list<Connection>::iterator;

    void Accept();
    void Read(Iterator at);
    // Holds a connection back when its untaken answers passed the limit; true then.
    bool Stall(Connection& c);
    // The client took answers: a held connection is read again below half the limit.
    void Written(Iterator at);
    // Answers the request in `head`; false when the connection is to close.
    bool Answer(QTcpSocket& socket, const QByteArray& head);
    void Close(Iterator at);
    void Sweep();
    Iterator Find(const QTcpSocket* socket);

    std::function<std::string()> exposition;
    Limits limits;
    QTcpServer* server = nullptr;
    QTimer sweep;
    // Oldest first: the front is the first to go when full.
    std::list<Connection> connections;
};

} // namespace monitor
