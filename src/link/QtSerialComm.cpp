#include "QtSerialComm.h"

#include <string_view>

CQtSerialComm::CQtSerialComm(Resolver resolver, QObject* parent, CDeviceSystem& devices)
    : CMSComm(parent), resolver(std::move(resolver)), claim(devices) {
    connect(&port, &QSerialPort::readyRead, this, &CQtSerialComm::OnReadyRead);
    connect(&port, &QSerialPort::errorOccurred, this, &CQtSerialComm::OnError);
}

bool CQtSerialComm::Fail(ControlOp op, const QString& reason) {
    emit failed(op, reason);
    return false;
}

bool CQtSerialComm::SelectPort(int n) {
    if (port.isOpen())
        return Fail(ControlOp::SelectPort, QStringLiteral("port is already open"));
    if (n < 1 || n > 32767)
        return Fail(ControlOp::SelectPort, QStringLiteral("invalid port number"));
    commPort = n;
    return true;
}

bool CQtSerialComm::Open() {
    deviceFailed = false;
    if (port.isOpen())
        return Fail(ControlOp::Open, QStringLiteral("port is already open"));
    const QString path = resolver ? resolver(commPort) : QString();
    lastOpenFailure = OpenFailure{};
    auto openFailed = [this] {
        return Fail(ControlOp::Open, QString::fromStdString(OpenFailureDetail(lastOpenFailure)));
    };
    if (path.isEmpty()) {
        lastOpenFailure = {
            OpenFailure::Missing, "COM" + std::to_string(commPort), "no such port", {}};
        return openFailed();
    }
    // Our own open first: it tells why a port will not open in the system's
    // words, and its lock marks the port busy for other programs.
    if (!claim.Take(path.toStdString(), lastOpenFailure))
        return openFailed();
    port.setPortName(path);
    // Line settings go in before open(); otherwise the driver runs at 9600 first.
    Apply();
    if (!port.open(QIODevice::ReadWrite)) {
        // We could open the device ourselves, so a refusal here is the lock
        // file of another program using the same serial library.
        const bool held = port.error() == QSerialPort::PermissionError;
        lastOpenFailure.kind = held ? OpenFailure::Busy : OpenFailure::Other;
        lastOpenFailure.reason =
            held ? "held by another program" : port.errorString().toStdString();
        claim.Release();
        return openFailed();
    }
    claim.MakeExclusive();
    port.clearError();
    return true;
}

bool CQtSerialComm::Close() {
    deviceFailed = false;
    ClosePort();
    return true;
}

void CQtSerialComm::ClosePort() {
    receiving = false;
    if (port.isOpen())
        port.close();
    claim.Release();
}

bool CQtSerialComm::ParseSettings(const std::string& text, LineSettings& out) {
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos;) {
        parts.push_back(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
    }
    parts.push_back(rest);
    if (parts.size() != 4)
        return false;

    LineSettings s;
    bool ok = false;
    s.baud = QString::fromLatin1(parts[0].data(), qsizetype(parts[0].size())).toInt(&ok);
    if (!ok || s.baud <= 0)
        return false;
    if (parts[1].size() != 1)
        return false;
    switch (parts[1][0]) {
    case 'N':
    case 'n':
        s.parity = QSerialPort::NoParity;
        break;
    case 'E':
    case 'e':
        s.parity = QSerialPort::EvenParity;
        break;
    case 'O':
    case 'o':
        s.parity = QSerialPort::OddParity;
        break;
    case 'M':
    case 'm':
        s.parity = QSerialPort::MarkParity;
        break;
    case 'S':
    case 's':
        s.parity = QSerialPort::SpaceParity;
        break;
    default:
        return false;
    }
    if (parts[2] == "5")
        s.dataBits = QSerialPort::Data5;
    else if (parts[2] == "6")
        s.dataBits = QSerialPort::Data6;
    else if (parts[2] == "7")
        s.dataBits = QSerialPort::Data7;
    else if (parts[2] == "8")
        s.dataBits = QSerialPort::Data8;
    else
        return false;
    if (parts[3] == "1")
        s.stopBits = QSerialPort::OneStop;
    else if (parts[3] == "1.5")
        s.stopBits = QSerialPort::OneAndHalfStop;
    else if (parts[3] == "2")
        s.stopBits = QSerialPort::TwoStop;
    else
        return false;
    out = s;
    return true;
}

void CQtSerialComm::Apply() {
    port.setBaudRate(line.baud);
    port.setParity(line.parity);
    port.setDataBits(line.dataBits);
    port.setStopBits(line.stopBits);
    port.setFlowControl(QSerialPort::NoFlowControl);
}

bool CQtSerialComm::ApplySettings(const std::string& settings) {
    LineSettings parsed;
    if (!ParseSettings(settings, parsed))
        return Fail(ControlOp::Settings, QStringLiteral("invalid settings"));
    line = parsed;
    Apply();
    return true;
}

bool CQtSerialComm::StartReceiving() {
    if (!RequireOpen(ControlOp::Settings))
        return false;
    receiving = true;
    return true;
}

bool CQtSerialComm::RequireOpen(ControlOp op) {
    if (port.isOpen())
        return true;
    return Fail(op, deviceFailed ? QStringLiteral("device failed")
                                 : QStringLiteral("port is not open"));
}

std::optional<qint64> CQtSerialComm::PendingOutput() {
    if (!RequireOpen(ControlOp::OutCount))
        return std::nullopt;
    return port.bytesToWrite();
}

bool CQtSerialComm::Write(const std::string& text) {
    if (!RequireOpen(ControlOp::Output))
        return false;
    if (port.write(text.data(), static_cast<qint64>(text.size())) < 0) {
        // A device that went away under the write has said so already.
        return port.isOpen() ? Fail(ControlOp::Output, QStringLiteral("write failed")) : false;
    }
    // write() only queues; flush() hands the bytes to the driver now.
    port.flush();
    return true;
}

void CQtSerialComm::OnReadyRead() {
    // Until the session starts receiving, bytes wait in Qt's buffer and come
    // with the next notification.
    if (!receiving)
        return;
    const QByteArray bytes = port.readAll();
    if (!bytes.isEmpty())
        emit bytesReceived(bytes);
}

void CQtSerialComm::OnError(QSerialPort::SerialPortError error) {
    // A closed port's errors (a refused open) are the failing call's to say.
    if (error == QSerialPort::NoError || !port.isOpen())
        return;
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) {
        emit failed(ControlOp::Event, port.errorString());
        return;
    }
    // Left open, a pulled device makes Qt report this error endlessly at full
    // CPU. Close at the first one; the session hears of it once.
    deviceFailed = true;
    ClosePort();
    emit failed(ControlOp::Input, QStringLiteral("device failed"));
}
