#pragma once

#include <QObject>

class QSocketNotifier;

namespace app {

// SIGTERM, SIGINT and SIGHUP as events of the event loop, so that a signal ends the program the
// way ".exit" does instead of killing it mid-line. The signals are blocked for the whole
// process and read from a signalfd; where none can be made they stay blocked, unread.
class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    // Blocks the three signals in the calling thread; threads started later inherit the mask.
    // Call it first in main(), before any thread exists.
    static void block();

    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

  signals:
    // One of the signals arrived (its number).
    void received(int signal);

  private:
    void readSignals();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace app
