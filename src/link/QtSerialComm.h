#pragma once

#include "CMSComm.h"
#include "DeviceAccess.h"

#include <QObject>
#include <QSerialPort>
#include <functional>

// The serial control over QSerialPort.
class CQtSerialComm final : public QObject, public CMSComm {
    Q_OBJECT
  public:
    // Maps a port number to the device to open; "" when there is none.
    using Resolver = std::function<QString(int port)>;

    explicit CQtSerialComm(Resolver resolver, QObject* parent = nullptr,
                           CDeviceSystem& devices = SystemDevices());

    void SetCommPort(int port) override;
    void SetPortOpen(bool open) override;
    void SetSettings(const std::string& settings) override;
    void SetRThreshold(int threshold) override;
    int GetOutBufferCount() override;
    void SetOutput(const std::string& text) override;
    std::string GetInput() override;
    int GetCommEvent() override;

    // True once the device failed (pulled out) and the port was closed.
    bool Failed() const { return failed; }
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
    void RequireOpen() const;
    void OnReadyRead();
    void OnError(QSerialPort::SerialPortError error);

    void ClosePort();

    Resolver resolver;
    QSerialPort port;
    // Held while the port is open, so other programs see it busy.
    CPortClaim claim;
    OpenFailure lastOpenFailure;
    int commPort = 1;
    int rThreshold = 0;
    int commEvent = 0;
    bool failed = false;
    LineSettings line;
};
