#pragma once

#include "ControlError.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>
#include <string>

// The serial transport a link session drives: one port, opened by number.
// Every operation returns whether it worked; a failure is also announced by
// failed(), at once for an operation and on its own for a device that goes
// away later. What a failure means is for MeaningOf to say, not the transport.
class CMSComm : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // The number of the port the next Open opens.
    virtual bool SelectPort(int port) = 0;
    virtual bool Open() = 0;
    virtual bool Close() = 0;
    // Line settings as "115200,N,8,1": baud, parity, data bits, stop bits.
    virtual bool ApplySettings(const std::string& settings) = 0;
    // From now until Close, bytes that arrive are announced by bytesReceived;
    // before, they wait in the driver.
    virtual bool StartReceiving() = 0;
    // Bytes written but not yet handed to the device; nothing on failure.
    virtual std::optional<qint64> PendingOutput() = 0;
    virtual bool Write(const std::string& text) = 0;

  signals:
    // Raw bytes as the device sent them, NULs included.
    void bytesReceived(const QByteArray& bytes);
    void failed(ControlOp op, const QString& reason);
};
