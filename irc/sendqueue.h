#pragma once

// Lines waiting to be sent to the channel, paced: a burst goes at once, then one line per
// interval. Two lanes share the one pace: what the user typed goes ahead of the program's
// own queued lines, and each lane keeps its order. The caller gives the time, so the pace
// can be tested without waiting.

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
    bool typed = false;   // typed by the user: goes ahead of the program's lines
    bool refused = false; // the server refused it once already (not in the channel)
    int sends = 0;        // written this often, on this link and those before
};

class SendQueue {
  public:
    SendQueue(int burstLines, int intervalMs);

    void append(OutgoingLine line);
    // Puts lines back ahead of all others of their lane, in their order (lines lost with
    // a link, or refused before a join).
    void prepend(std::deque<OutgoingLine> lines);
    // The next line if the pace lets it go at `nowMs`; it counts as sent.
    std::optional<OutgoingLine> take(qint64 nowMs);
    // How long from `nowMs` until take() gives a line; -1 when empty.
    qint64 waitMs(qint64 nowMs) const;
    // A new link: the server counts floods per connection, so a new burst may go.
    void newLink() { freeAt_ = 0; }
    // Empties both lanes and gives what they held, typed lines first.
    std::deque<OutgoingLine> takeAll();
    bool empty() const { return typed_.empty() && queued_.empty(); }
    int size() const { return int(typed_.size() + queued_.size()); }

  private:
    std::deque<OutgoingLine>& laneOf(const OutgoingLine& line) {
        return line.typed ? typed_ : queued_;
    }

    std::deque<OutgoingLine> typed_, queued_;
    qint64 interval_;
    qint64 slack_;      // (burst - 1) intervals
    qint64 freeAt_ = 0; // each line sent moves it one interval on
};

} // namespace irc
