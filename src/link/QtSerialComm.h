#pragma once

#include "CMSComm.h"
#include "DeviceAccess.h"

#include <QObject>
#include <QSerialPort>
#include <functional>

// The serial transport over QSerialPort.
class CQtSerialComm final : public CMSComm {
    Q_OBJECT
  public:
    // Maps a port number to the device to open; "" when there is none.
    using Resolver = std::function<QString(int port)>;

    explicit CQtSerialComm(Resolver resolver, QObject* parent = nullptr,
                           CDeviceSystem& devices = SystemDevices());

    bool SelectPort(int port) override;
    bool Open() override;
    bool Close() override;
    bool ApplySettings(const std::string& settings) override;
    bool StartReceiving() override;
    std::optional<qint64> PendingOutput() override;
    bool Write(const std::string& text) override;

    // Why the last open failed; kind None after a successful open.
    const OpenFailure& LastOpenFailure() const { return lastOpenFailure; }
    // The device the open port was opened by; "" while closed.
    QString OpenPath() const { return port.isOpen() ? port.portName() : QString(); }

  private:
    struct LineSettings {
        qint32 baud = 115200;
        QSerialPort::Parity parity = QSerialPort::NoParity;
        QSerialPort::DataBits dataBits = QSerialPort::Data8;
        QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    };
    static bool ParseSettings(const std::string& text, LineSettings& out);
    void Apply();
    bool Fail(ControlOp op, const QString& reason);
    // False, and the failure said, when the port is not open.
    bool RequireOpen(ControlOp op);
    void OnReadyRead();
    void OnError(QSerialPort::SerialPortError error);

    void ClosePort();

    Resolver resolver;
    QSerialPort port;
    // Held while the port is open, so other programs see it busy.
    CPortClaim claim;
    OpenFailure lastOpenFailure;
    int commPort = 1;
    bool receiving = false;
    // The device went away under the open port, which was closed then.
    bool deviceFailed = false;
    LineSettings line;
};
