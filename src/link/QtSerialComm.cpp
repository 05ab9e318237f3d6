#include "QtSerialComm.h"

#include <string_view>

CQtSerialComm::CQtSerialComm(Resolver resolver, QObject* parent, CDeviceSystem& devices)
    : QObject(parent), resolver(std::move(resolver)), claim(devices) {
    connect(&port, &QSerialPort::readyRead, this, &CQtSerialComm::OnReadyRead);
    connect(&port, &QSerialPort::errorOccurred, this, &CQtSerialComm::OnError);
}

void CQtSerialComm::SetCommPort(int n) {
    if (port.isOpen())
        throw CCommError("port is already open");
    if (n < 1 || n > 32767)
        throw CCommError("invalid port number");
    commPort = n;
}

void CQtSerialComm::SetPortOpen(bool open) {
    failed = false;
    if (!open) {
        ClosePort();
        return;
    }
    if (port.isOpen())
        throw CCommError("port is already open");
    const QString path = resolver ? resolver(commPort) : QString();
    lastOpenFailure = OpenFailure{};
    if (path.isEmpty()) {
        lastOpenFailure = {
            OpenFailure::Missing, "COM" + std::to_string(commPort), "no such port", {}};
        throw CCommError(OpenFailureDetail(lastOpenFailure));
    }
    // Our own open first: it tells why a port will not open in the system's
    // words, and its lock marks the port busy for other programs.
    if (!claim.Take(path.toStdString(), lastOpenFailure))
        throw CCommError(OpenFailureDetail(lastOpenFailure));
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
        throw CCommError(OpenFailureDetail(lastOpenFailure));
    }
    claim.MakeExclusive();
    port.clearError();
}

void CQtSerialComm::ClosePort() {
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

void CQtSerialComm::SetSettings(const std::string& settings) {
    LineSettings parsed;
    if (!ParseSettings(settings, parsed))
        throw CCommError("invalid settings");
    line = parsed;
    Apply();
}

void CQtSerialComm::SetRThreshold(int threshold) {
    rThreshold = threshold;
}

void CQtSerialComm::RequireOpen() const {
    if (!port.isOpen())
        throw CCommError(failed ? "device failed" : "port is not open");
}

int CQtSerialComm::GetOutBufferCount() {
    RequireOpen();
    return static_cast<int>(port.bytesToWrite());
}

void CQtSerialComm::SetOutput(const std::string& text) {
    RequireOpen();
    if (port.write(text.data(), static_cast<qint64>(text.size())) < 0)
        throw CCommError("write failed");
    // write() only queues; flush() hands the bytes to the driver now.
    port.flush();
}

std::string CQtSerialComm::GetInput() {
    RequireOpen();
    // The event loop runs all the time (the identification too waits on
    // timers), so what arrived is already in Qt's buffer.
    const QByteArray data = port.readAll();
    const qsizetype nul = data.indexOf('\0');
    return std::string(data.constData(), static_cast<std::size_t>(nul < 0 ? data.size() : nul));
}

int CQtSerialComm::GetCommEvent() {
    return commEvent;
}

void CQtSerialComm::OnReadyRead() {
    if (rThreshold <= 0 || !onComm)
        return;
    commEvent = comEvReceive;
    onComm();
}

void CQtSerialComm::OnError(QSerialPort::SerialPortError error) {
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    // Left open, a pulled device makes Qt report this error endlessly at full
    // CPU. Close now; the next property call throws and the link drops.
    failed = true;
    ClosePort();
}
