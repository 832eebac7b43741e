#pragma once

// Lines waiting to be sent to the channel, paced: a burst goes at once, then one line per
// interval. The caller gives the time, so the pace can be tested without waiting.

#include <QByteArray>
#include <QtGlobal>

#include <deque>
#include <optional>

namespace irc {

struct OutgoingLine {
    QByteArray line;  // the whole IRC line, without CR LF
    QByteArray piece; // the text as an echo carries it back
    quint64 id = 0;   // of the sendChannelText it is a piece of
    bool action = false;
};

class SendQueue {
  public:
    SendQueue(int burstLines, int intervalMs);

    void append(OutgoingLine line);
    // Puts lines back ahead of all others, in their order (lines lost with a link).
    void prepend(std::deque<OutgoingLine> lines);
    // The next line if the pace lets it go at `nowMs`; it counts as sent.
    std::optional<OutgoingLine> take(qint64 nowMs);
    // How long from `nowMs` until take() gives a line; -1 when empty.
    qint64 waitMs(qint64 nowMs) const;
    // A new link: the server counts floods per connection, so a new burst may go.
    void newLink() { freeAt_ = 0; }
    void clear() { lines_.clear(); }
    bool empty() const { return lines_.empty(); }
    int size() const { return int(lines_.size()); }

  private:
    std::deque<OutgoingLine> lines_;
    qint64 interval_;
    qint64 slack_;      // (burst - 1) intervals
    qint64 freeAt_ = 0; // each line sent moves it one interval on
};

} // namespace irc
