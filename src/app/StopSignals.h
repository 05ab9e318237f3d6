#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a `kill`, Ctrl-C, a logout) delivered on the
// event loop as `received`, so that the program can end as if its window were
// closed: port released, logs closed, settings saved. One at a time; the
// default actions come back when it is destroyed.
class CStopSignals final : public QObject {
    Q_OBJECT
  public:
    explicit CStopSignals(QObject* parent = nullptr);
    ~CStopSignals() override;
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // false when the handlers could not be installed.
    bool Installed() const { return notifier != nullptr; }

  signals:
    void received(int signal);

  private:
    void OnReadable();

    QSocketNotifier* notifier = nullptr;
};
