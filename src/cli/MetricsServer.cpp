#include "MetricsServer.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>

namespace monitor {

namespace {

constexpr int kSweepMs = 250;
constexpr int kAcceptBatch = 64;
// What Qt takes from the kernel for a connection not read yet: beyond it the
// requests wait in the kernel, and a client that keeps sending is held by TCP.
constexpr qint64 kReadBufferBytes = 64 * 1024;

const char kIndexPage[] =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>VKR-Tool monitor</title></head>\n"
    "<body><h1>VKR-Tool monitor</h1>\n"
    "<p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

struct Response {
    QByteArray status;
    QByteArray type;
    QByteArray body;
    QByteArray extra; // further header lines, each ending in CRLF
};

// A header's value, lower case and trimmed; null when absent. `lines` start
// after the request line.
QByteArray HeaderValue(const QList<QByteArray>& lines, const QByteArray& name) {
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed().toLower();
    }
    return {};
}

} // namespace

CMetricsServer::CMetricsServer(std::function<std::string()> text, Limits limits, QObject* parent)
    : QObject(parent), exposition(std::move(text)), limits(limits) {
    sweep.setInterval(kSweepMs);
    connect(&sweep, &QTimer::timeout, this, &CMetricsServer::Sweep);
}

CMetricsServer::~CMetricsServer() {
    while (!connections.empty())
        Close(connections.begin());
}

bool CMetricsServer::Listen(const std::string& address, std::string* error) {
    const QString text = QString::fromStdString(address);
    const qsizetype colon = text.lastIndexOf(':');
    QString host = text.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    const quint16 port = static_cast<quint16>(text.mid(colon + 1).toUInt());
    QHostAddress bind(host);
    if (bind.isNull()) {
        const QList<QHostAddress> found = QHostInfo::fromName(host).addresses();
        if (!found.isEmpty())
            bind = found.front();
    }
    delete server;
    server = new QTcpServer(this);
    // A burst of connections waits in the kernel's queue (taken a batch at a
    // time) instead of overflowing it: a scrape's dropped SYN costs a 1 s retry.
    server->setListenBacklogSize(4096);
    if (bind.isNull() || !server->listen(bind, port)) {
        if (error)
            *error = "cannot listen on " + address + ": the address is in use or not available";
        delete server;
        server = nullptr;
        return false;
    }
    // A few at a time, taken from the event loop: taken at once, a flood of
    // new connections would keep the server accepting and never reading, and
    // a scrape among them would be pushed out by the cap before its request
    // was read.
    server->setMaxPendingConnections(kAcceptBatch);
    connect(server, &QTcpServer::newConnection, this, &CMetricsServer::Accept,
            Qt::QueuedConnection);
    sweep.start();
    return true;
}

int CMetricsServer::Port() const {
    return server ? server->serverPort() : 0;
}

void CMetricsServer::Accept() {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        if (static_cast<int>(connections.size()) >= limits.maxConnections)
            Close(connections.begin());
        socket->setReadBufferSize(kReadBufferBytes);
        connections.push_back({socket, {}, QDeadlineTimer(limits.requestTimeoutMs)});
        const Iterator at = std::prev(connections.end());
        connect(socket, &QTcpSocket::readyRead, this, [this, at] { Read(at); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, at] { Written(at); });
        connect(socket, &QTcpSocket::disconnected, this, [this, at] { Close(at); });
    }
}

void CMetricsServer::Read(Iterator at) {
    Connection& c = *at;
    if (c.socket->state() != QAbstractSocket::ConnectedState)
        return; // answered and closing
    if (c.stalled)
        return; // read again once the client takes its answers
    // Never more than one head's worth is kept; the rest waits in the socket.
    c.head += c.socket->read(limits.maxHeadBytes + 4 - c.head.size());
    for (;;) {
        if (Stall(c))
            return;
        qsizetype end = c.head.indexOf("\r\n\r\n");
        qsizetype skip = 4;
        if (end < 0) {
            end = c.head.indexOf("\n\n");
            skip = 2;
        }
        if (end < 0 && c.head.size() < limits.maxHeadBytes + 4 &&
            c.socket->bytesAvailable() > 0) {
            // Requests read before a stall, or pipelined past one head's
            // worth, bring no new notification: take the next part now.
            c.head += c.socket->read(limits.maxHeadBytes + 4 - c.head.size());
            continue;
        }
        if (end < 0) {
            if (c.head.size() > limits.maxHeadBytes) {
                // Unread bytes at the close would reset the connection before
                // the client reads why.
                c.socket->readAll();
                c.head.clear();
                c.socket->write("HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                "Content-Length: 0\r\nConnection: close\r\n\r\n");
                c.socket->disconnectFromHost();
            }
            return;
        }
        const QByteArray request = c.head.left(end);
        c.head.remove(0, end + skip);
        if (!Answer(*c.socket, request)) {
            // Closed once the answer is out; the deadline bounds a reader that never takes it.
            c.deadline = QDeadlineTimer(limits.idleTimeoutMs);
            c.socket->disconnectFromHost();
            return;
        }
        // Kept alive: the next request has the idle time to start, and this
        // connection is now the newest.
        c.deadline =
            QDeadlineTimer(c.head.isEmpty() ? limits.idleTimeoutMs : limits.requestTimeoutMs);
        connections.splice(connections.end(), connections, at);
    }
}

bool CMetricsServer::Stall(Connection& c) {
    if (c.stalled)
        return true;
    if (c.socket->bytesToWrite() <= limits.maxUnsentBytes)
        return false;
    c.stalled = true;
    // Not moved by what the client takes meanwhile: one that reads a byte
    // now and then must not keep its place for ever.
    c.deadline = QDeadlineTimer(limits.stalledTimeoutMs);
    return true;
}

void CMetricsServer::Written(Iterator at) {
    Connection& c = *at;
    if (!c.stalled || c.socket->bytesToWrite() > limits.maxUnsentBytes / 2)
        return;
    c.stalled = false;
    c.deadline =
        QDeadlineTimer(c.head.isEmpty() ? limits.idleTimeoutMs : limits.requestTimeoutMs);
    Read(at);
}

qint64 CMetricsServer::UnsentBytes() const {
    qint64 total = 0;
    for (const Connection& c : connections)
        total += c.socket->bytesToWrite();
    return total;
}

bool CMetricsServer::Answer(QTcpSocket& socket, const QByteArray& head) {
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    const QList<QByteArray> request = lines.front().split(' ');
    Response r;
    bool keepAlive = false;
    const bool valid = request.size() == 3 && request[2].startsWith("HTTP/1.");
    const QList<QByteArray> headers = lines.mid(1);
    const QByteArray length = HeaderValue(headers, "content-length");
    const bool bodyless =
        (length.isNull() || length == "0") && HeaderValue(headers, "transfer-encoding").isNull();
    const QByteArray method = valid ? request[0] : QByteArray();
    if (!valid || !bodyless) {
        // A body is not read: what follows could not be told from a request.
        r = {"400 Bad Request", "text/plain; charset=utf-8", "Bad request\n", {}};
    } else if (method != "GET" && method != "HEAD") {
        r = {"405 Method Not Allowed", "text/plain; charset=utf-8", "Only GET and HEAD\n",
             "Allow: GET, HEAD\r\n"};
    } else {
        const QByteArray target = request[1];
        const qsizetype query = target.indexOf('?');
        const QByteArray path = query < 0 ? target : target.first(query);
        if (path == "/metrics") {
            r = {"200 OK",
                 "text/plain; version=0.0.4; charset=utf-8",
                 QByteArray::fromStdString(exposition()),
                 {}};
        } else if (path == "/") {
            r = {"200 OK", "text/html; charset=utf-8", kIndexPage, {}};
        } else {
            r = {"404 Not Found", "text/plain; charset=utf-8", "Not found\n", {}};
        }
        const QByteArray connection = HeaderValue(headers, "connection");
        keepAlive = request[2] == "HTTP/1.1" ? !connection.contains("close")
                                             : connection.contains("keep-alive");
    }
    QByteArray out = "HTTP/1.1 " + r.status + "\r\nContent-Type: " + r.type +
                     "\r\nContent-Length: " + QByteArray::number(r.body.size()) + "\r\n" + r.extra +
                     "Connection: " + (keepAlive ? "keep-alive" : "close") + "\r\n\r\n";
    if (method != "HEAD")
        out += r.body;
    socket.write(out);
    return keepAlive;
}

void CMetricsServer::Close(Iterator at) {
    QTcpSocket* socket = at->socket;
    connections.erase(at);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void CMetricsServer::Sweep() {
    for (auto at = connections.begin(); at != connections.end();) {
        const auto next = std::next(at);
        if (at->deadline.hasExpired())
            Close(at);
        at = next;
    }
}

} // namespace monitor
