#include "irc/historyfilter.h"

#include <QtDebug>

namespace irc {

namespace {

bool isLiveBatchType(QByteArrayView type) {
    // Lines of these are said now; every other kind (chathistory, a bouncer's playback, any
    // kind we do not know) may replay old lines.
    return type == "netsplit" || type == "netjoin";
}

} // namespace

QDateTime messageTime(const Message& m) {
    const auto tag = m.tag("time");
    if (!tag)
        return {};
    QDateTime t = QDateTime::fromString(QString::fromLatin1(*tag), Qt::ISODateWithMs);
    if (!t.isValid())
        return {};
    if (t.timeSpec() == Qt::LocalTime)
        t.setTimeSpec(Qt::UTC); // no zone given: the tag is UTC by definition
    return t.toUTC();
}

void HistoryFilter::joined(const QDateTime& time, const QDateTime& localNow) {
    joinSeen_ = true;
    joinedLocal_ = localNow;
    // A join dated a day ahead of us is no skew but a broken clock: wait for a better time.
    const bool believable = time.isValid() && time.secsTo(localNow) > -86400;
    joinedAt_ = believable ? time : QDateTime();
}

void HistoryFilter::seen(const Message& m) {
    // Channel text and whatever a playback carries may be old.
    if (m.command == "PRIVMSG" || m.command == "NOTICE" || m.tag("batch") || marked_)
        return;
    serverNow(messageTime(m));
}

void HistoryFilter::serverNow(const QDateTime& time) {
    if (!time.isValid() || !joinSeen_)
        return;
    if (!joinedAt_.isValid() || joinedAt_ > time)
        joinedAt_ = time; // a join "in the future" was now
}

void HistoryFilter::boundReached(const char* what) {
    if (std::exchange(boundSaid_, true))
        return;
    qWarning("IRC: the server keeps more %s open than we follow; lines in the ones past that "
             "are taken as played back, never obeyed",
             what);
}

void HistoryFilter::onBatch(const Message& batch) {
    const QByteArray ref = batch.param(0);
    if (ref.size() < 2)
        return;
    const QByteArray name = ref.mid(1);
    if (ref.startsWith('-')) {
        open_.remove(name);
        return;
    }
    if (!ref.startsWith('+') || open_.contains(name))
        return;
    Batch b;
    b.live = isLiveBatchType(batch.param(1));
    if (const auto outer = batch.tag("batch")) {
        const auto it = open_.constFind(*outer);
        if (it == open_.cend())
            return; // inside a batch we do not follow: its lines stay history
        b.live = b.live && it->live;
        b.depth = it->depth + 1;
        if (b.depth > kMaxBatchDepth) {
            boundReached("nested batches");
            return;
        }
    }
    if (open_.size() >= kMaxOpenBatches) {
        boundReached("batches");
        return;
    }
    open_.insert(name, b);
}

bool HistoryFilter::isHistory(const Message& m, QByteArrayView nick, QByteArrayView text,
                              qint64 nowMs) {
    if (marked_ && nowMs - markedAtMs_ >= markerBoundMs_)
        marked_ = false; // its end never came
    if (markersApply_ && nick == "***") {
        if (text == "Buffer Playback...") {
            marked_ = true;
            markerPing_ = true;
            markedAtMs_ = nowMs;
            return true;
        }
        if (text == "Playback Complete.") {
            marked_ = false;
            return true;
        }
    }
    if (marked_)
        return true;
    if (const auto ref = m.tag("batch")) {
        const auto it = open_.constFind(*ref);
        if (it == open_.cend() || !it->live)
            return true;
    }
    const QDateTime time = messageTime(m);
    if (!time.isValid())
        return false;
    if (joinedAt_.isValid())
        return time < joinedAt_;
    return joinedLocal_.isValid() && time.secsTo(joinedLocal_) > kLocalClockToleranceS;
}

} // namespace irc
