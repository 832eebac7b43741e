/*
 * Keeps two records in step: pending_ counts the pieces each text still lacks, and written_ holds
 * the pieces sent, in order of writing. Echoes and PONGs take pieces off the front of written_ and
 * count them down through pieceIn(), which erases a finished text so that it is reported once.
 * Pieces taken in may pass to recent_, where a later echo of them is recognised. The PING with
 * confirmToken()'s token must be written before any further piece.
 */
#include "irc/ownlines.h"

#include <algorithm>

namespace irc {

namespace {

constexpr QByteArrayView pingPrefix = "quorvel-";

} // namespace

quint64 OwnLines::add(const QString& text, int pieces) {
    const quint64 id = ++lastId_;
    if (pieces > 0)
        pending_.insert(id, {text, pieces});
    return id;
}

void OwnLines::written(OutgoingLine line, bool awaitEcho) {
    written_.push_back({std::move(line), awaitEcho, 0});
}

QByteArray OwnLines::confirmToken() {
    bool any = false;
    // Walks back from the newest piece to one that awaits an echo or already has a PING. All
    // pieces passed share one number, and lastPing_ moves on only if there was one to mark.
    for (auto it = written_.rbegin(); it != written_.rend() && !it->awaitEcho && !it->ping; ++it) {
        it->ping = lastPing_ + 1;
        any = true;
    }
    if (!any)
        return {};
    return pingPrefix.toByteArray() + QByteArray::number(++lastPing_);
}

bool OwnLines::ponged(QByteArrayView token, QList<Delivered>* delivered, qint64 nowMs) {
    if (!token.startsWith(pingPrefix))
        return false;
    bool ok = false;
    const quint64 ping = token.sliced(pingPrefix.size()).toULongLong(&ok);
    // A PONG for 2 also confirms pieces at the front marked 1, so a missed PONG holds nothing up.
    // A repeated one finds nothing to take but still returns true, as the token is ours.
    if (!ok || ping == 0 || ping > lastPing_)
        return false;
    // Lines are written in order and PINGs after them, so those confirmed are at the front.
    while (!written_.empty() && !written_.front().awaitEcho && written_.front().ping &&
           written_.front().ping <= ping) {
        if (const Delivered done = pieceIn(written_.front().line.id); done.id)
            delivered->append(done);
        if (echoesStopped_)
            mayEchoLate(written_.front().line, nowMs);
        written_.pop_front();
    }
    return true;
}

void OwnLines::takeWritten(QList<Delivered>* shown) {
    QHash<quint64, int> written;
    QList<quint64> order;
    for (const Written& w : written_) {
        if (!written.contains(w.line.id))
            order << w.line.id;
        ++written[w.line.id];
    }
    for (const quint64 id : order) {
        const auto it = pending_.find(id);
        // A text of 3 pieces with 1 already in has piecesLeft 2: with 2 in written_ it is shown,
        // with 1 it is not. Once its entry is erased, pieceIn() and pieceLost() return id 0 for
        // it.
        if (it == pending_.end() || it->piecesLeft > written.value(id))
            continue; // a piece of it still waits in the queue
        shown->append({id, it->text});
        pending_.erase(it);
    }
}

int OwnLines::unaskedCount() const {
    int n = 0;
    for (auto it = written_.rbegin(); it != written_.rend() && !it->awaitEcho && !it->ping; ++it)
        ++n;
    return n;
}

void OwnLines::mayEchoLate(const OutgoingLine& line, qint64 nowMs, const QByteArray& msgid) {
    recent_.push_back({line.piece, line.action, nowMs, msgid});
    while (recent_.size() > kRecentPieces)
        recent_.pop_front();
}

OwnLines::Echo OwnLines::echoed(const QByteArray& piece, bool action, QList<Delivered>* delivered,
                                qint64 nowMs, const QByteArray& msgid) {
    // The same message again: a bouncer's echo beside the server's, a replay.
    if (!msgid.isEmpty() && std::any_of(recent_.begin(), recent_.end(),
                                        [&](const Recent& r) { return r.msgid == msgid; }))
        return Echo::Again;
    const auto match = std::find_if(written_.begin(), written_.end(), [&](const Written& w) {
        return w.awaitEcho && w.line.piece == piece && w.line.action == action;
    });
    if (match == written_.end()) {
        while (!recent_.empty() && nowMs - recent_.front().at > kRepeatWindowMs)
            recent_.pop_front();
        // Two different msgids mean two messages even when the text is the same; text decides only
        // where either side has none. The entry is erased so that it answers for a single echo.
        const auto seen = std::find_if(recent_.begin(), recent_.end(), [&](const Recent& r) {
            return r.piece == piece && r.action == action && (msgid.isEmpty() || r.msgid.isEmpty());
        });
        if (seen == recent_.end())
            return Echo::NotOurs;
        recent_.erase(seen);
        return Echo::Again;
    }
    const auto end = match + 1;
    // With A, B and C written and B echoed, A and B are taken and C stays. Only B is stored with
    // the msgid, since the echo was B's.
    for (auto it = written_.begin(); it != end; ++it) {
        if (const Delivered done = pieceIn(it->line.id); done.id)
            delivered->append(done);
        mayEchoLate(it->line, nowMs, it + 1 == end ? msgid : QByteArray());
    }
    written_.erase(written_.begin(), end);
    return Echo::Matched;
}

bool OwnLines::awaitsEcho() const {
    return std::any_of(written_.begin(), written_.end(),
                       [](const Written& w) { return w.awaitEcho; });
}

void OwnLines::stopAwaitingEchoes() {
    echoesStopped_ = true;
    for (Written& w : written_)
        w.awaitEcho = false;
}

void OwnLines::refused(std::deque<OutgoingLine>* again, QList<Delivered>* givenUp) {
    for (Written& w : written_) {
        if (w.line.refused) {
            if (const Delivered lost = pieceLost(w.line.id); lost.id)
                givenUp->append(lost);
            continue;
        }
        // Marked before the move, so that the mark travels with the line and a second refusal is
        // recognised after it is written again.
        w.line.refused = true;
        again->push_back(std::move(w.line));
    }
    written_.clear();
}

void OwnLines::giveUp(const std::deque<OutgoingLine>& lines, QList<Delivered>* givenUp) {
    for (const OutgoingLine& l : lines)
        if (const Delivered lost = pieceLost(l.id); lost.id)
            givenUp->append(lost);
}

std::deque<OutgoingLine> OwnLines::takeUnconfirmed() {
    std::deque<OutgoingLine> out;
    // pending_ is left alone, so the texts can still complete when these pieces are written again.
    for (Written& w : written_)
        out.push_back(std::move(w.line));
    written_.clear();
    return out;
}

void OwnLines::clear() {
    pending_.clear();
    written_.clear();
    recent_.clear();
}

OwnLines::Delivered OwnLines::pieceIn(quint64 id) {
    auto it = pending_.find(id);
    // Ids start at 1, so the empty result's id 0 means that no text was finished by this piece.
    if (it == pending_.end() || --it->piecesLeft > 0)
        return {};
    Delivered done{id, it->text};
    pending_.erase(it);
    return done;
}

// One lost piece loses the whole text; its other pieces then count for nothing.
OwnLines::Delivered OwnLines::pieceLost(quint64 id) {
    auto it = pending_.find(id);
    if (it == pending_.end())
        return {};
    Delivered lost{id, it->text};
    pending_.erase(it);
    return lost;
}

} // namespace irc
