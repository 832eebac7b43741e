#pragma once

// Tells replayed channel lines from lines said now: lines of a playback or chathistory
// batch, lines whose time tag is before our join, and (where the bouncer has no batch)
// lines between its "Buffer Playback..." and "Playback Complete." markers.
//
// It fails closed: a line that names a batch is history unless that batch is open and of a
// kind said live (a netsplit's); a batch never opened, already closed or opened past the
// bounds on open batches and their nesting counts as history. Times are the server's: our
// join is placed on the server's clock (the time of our JOIN, else of the first tagged
// message after it that the server makes now, or of a PONG), so a skewed local clock does
// not matter, and a join time that the server's clock has not reached yet is taken as now.
// Channel text does not place the join: it may be a replay. Until the server has said any
// time, a line is history only when it is far older than our join by the local clock. A playback marker whose end never
// comes is closed after a bounded time, or by the answer to a PING sent after it. The
// caller gives the time (milliseconds of a steady clock).

#include "irc/message.h"

#include <QDateTime>
#include <QHash>

namespace irc {

class HistoryFilter {
  public:
    static constexpr int kMaxOpenBatches = 64;
    static constexpr int kMaxBatchDepth = 8;
    static constexpr int kDefaultMarkerBoundMs = 5000;
    // How far the local clock may be off the server's while the server has told no time.
    static constexpr qint64 kLocalClockToleranceS = 600;

    explicit HistoryFilter(int markerBoundMs = kDefaultMarkerBoundMs)
        : markerBoundMs_(markerBoundMs) {}

    // We joined; `time` is the server's time of our JOIN, invalid when it sent none;
    // `localNow` the local clock's.
    void joined(const QDateTime& time, const QDateTime& localNow);
    // Any message: the time tag of one that the server makes now (not channel text, not in
    // a batch) is the server's clock.
    void seen(const Message& m);
    // The server's clock now, from a PONG's time tag.
    void serverNow(const QDateTime& time);

    // Markers count only where batches are not in use.
    void setMarkersApply(bool apply) { markersApply_ = apply; }
    // "BATCH +ref type …" / "BATCH -ref".
    void onBatch(const Message& batch);
    // Whether a channel PRIVMSG from `nick` with `text` is history; follows the markers.
    bool isHistory(const Message& m, QByteArrayView nick, QByteArrayView text, qint64 nowMs);
    bool inMarkedPlayback() const { return marked_; }
    // A playback marker has opened since the last call: send the PING whose answer ends it.
    bool takeMarkerPing() { return std::exchange(markerPing_, false); }
    // The answer to that PING: everything played back before it has arrived.
    void markerPingAnswered() { marked_ = false; }

  private:
    struct Batch {
        bool live = false;
        int depth = 1;
    };
    void boundReached(const char* what);

    QHash<QByteArray, Batch> open_;
    QDateTime joinedAt_;
    QDateTime joinedLocal_;
    bool joinSeen_ = false;
    bool markersApply_ = true;
    bool marked_ = false;
    bool markerPing_ = false;
    qint64 markedAtMs_ = 0;
    int markerBoundMs_;
    bool boundSaid_ = false;
};

// The time of a "time" tag (ISO 8601; a zone offset is applied, none means UTC), in UTC;
// invalid when absent or unreadable.
QDateTime messageTime(const Message& m);

} // namespace irc
