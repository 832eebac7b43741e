#include "irc/historyfilter.h"

namespace irc {

namespace {

// A server that opens batches without closing them must not grow us.
constexpr qsizetype maxOpenBatches = 64;

bool isHistoryBatchType(QByteArrayView type) {
    return type == "chathistory" || type == "znc.in/playback" || type == "draft/chathistory";
}

} // namespace

QDateTime messageTime(const Message& m) {
    const auto tag = m.tag("time");
    if (!tag)
        return {};
    QDateTime t = QDateTime::fromString(QString::fromLatin1(*tag), Qt::ISODateWithMs);
    if (t.isValid())
        t.setTimeSpec(Qt::UTC);
    return t;
}

void HistoryFilter::onBatch(const Message& batch) {
    const QByteArray ref = batch.param(0);
    if (ref.size() < 2)
        return;
    const QByteArray name = ref.mid(1);
    if (ref.startsWith('-')) {
        historyBatches_.remove(name);
        otherBatches_.remove(name);
        return;
    }
    if (!ref.startsWith('+') || historyBatches_.size() + otherBatches_.size() >= maxOpenBatches)
        return;
    // A batch inside a history batch is history too.
    const auto outer = batch.tag("batch");
    if (isHistoryBatchType(batch.param(1)) || (outer && historyBatches_.contains(*outer)))
        historyBatches_.insert(name);
    else
        otherBatches_.insert(name);
}

bool HistoryFilter::isHistory(const Message& m, QByteArrayView nick, QByteArrayView text) {
    if (markersApply_ && nick == "***") {
        if (text == "Buffer Playback...") {
            marked_ = true;
            return true;
        }
        if (text == "Playback Complete.") {
            marked_ = false;
            return true;
        }
    }
    if (marked_)
        return true;
    if (const auto ref = m.tag("batch"); ref && historyBatches_.contains(*ref))
        return true;
    const QDateTime time = messageTime(m);
    return time.isValid() && joinedAt_.isValid() && time < joinedAt_;
}

} // namespace irc
