#pragma once

// How much one link may write, and when. Servers count every command a connection sends
// (registration, JOIN, PING and PONG as much as channel lines) and close a connection that
// goes over: a burst at once, then one command per interval. One budget per link, spent by
// every line written: a burst of `burst` commands, then one each `intervalMs`. A new link
// starts with the whole burst again (servers count per connection). A link the server
// closed for flooding makes every later link of the run slower. The caller gives the time.

#include <QStringView>
#include <QtGlobal>

namespace irc {

class SendBudget {
  public:
    SendBudget(int burst, int intervalMs);

    // A new link: the whole burst may go again.
    void newLink() { freeAt_ = 0; }
    // How long from `nowMs` until one more command may go; 0: now.
    qint64 waitMs(qint64 nowMs) const;
    bool mayWrite(qint64 nowMs) const { return waitMs(nowMs) == 0; }
    // One command was written at `nowMs` (it may be over the budget: what must go goes).
    void spend(qint64 nowMs);
    // The server closed the link for flooding: from the next link on the burst is halved
    // and the interval doubled, up to a bound.
    void floodClosed();

    int burst() const { return burst_; }
    int intervalMs() const { return int(interval_); }

  private:
    int burst_;
    qint64 interval_;
    int slowdowns_ = 0;
    qint64 freeAt_ = 0; // each command moves it one interval on; a burst may run ahead of now
};

// The reason a server gave for closing a link ("Excess Flood", "Flooding", "Max SendQ
// exceeded" …) says it closed it for what we sent too fast.
bool closedForFlooding(QStringView reason);

} // namespace irc
