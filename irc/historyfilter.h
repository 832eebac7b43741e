#pragma once

// Tells replayed channel lines from lines said now: lines of a playback or chathistory
// batch, lines whose time tag is before our join, and (where the bouncer has no batch)
// lines between its "Buffer Playback..." and "Playback Complete." markers.

#include "irc/message.h"

#include <QDateTime>
#include <QSet>

namespace irc {

class HistoryFilter {
  public:
    // We joined at `time` (the server's time of our JOIN when it gave one).
    void joined(const QDateTime& time) { joinedAt_ = time; }
    // Markers count only where batches are not in use.
    void setMarkersApply(bool apply) { markersApply_ = apply; }
    // "BATCH +ref type …" / "BATCH -ref".
    void onBatch(const Message& batch);
    // Whether a channel PRIVMSG from `nick` with `text` is history; follows the markers.
    bool isHistory(const Message& m, QByteArrayView nick, QByteArrayView text);
    bool inMarkedPlayback() const { return marked_; }

  private:
    QSet<QByteArray> historyBatches_;
    QSet<QByteArray> otherBatches_;
    QDateTime joinedAt_;
    bool markersApply_ = true;
    bool marked_ = false;
};

// The time of a "time" tag (ISO 8601, UTC); invalid when absent or unreadable.
QDateTime messageTime(const Message& m);

} // namespace irc
