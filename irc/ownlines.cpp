#include "irc/ownlines.h"

#include <algorithm>

namespace irc {

quint64 OwnLines::add(const QString& text, int pieces) {
    const quint64 id = ++lastId_;
    if (pieces > 0)
        pending_.insert(id, {text, pieces});
    return id;
}

OwnLines::Delivered OwnLines::written(OutgoingLine line, bool awaitEcho) {
    if (!awaitEcho)
        return pieceIn(line.id);
    unechoed_.push_back(std::move(line));
    return {};
}

OwnLines::Echo OwnLines::echoed(const QByteArray& piece, bool action,
                                QList<Delivered>* delivered) {
    const auto match = std::find_if(unechoed_.begin(), unechoed_.end(), [&](const OutgoingLine& l) {
        return l.piece == piece && l.action == action;
    });
    if (match == unechoed_.end()) {
        const auto seen = std::find(recent_.begin(), recent_.end(), std::pair(piece, action));
        if (seen == recent_.end())
            return Echo::NotOurs;
        recent_.erase(seen);
        return Echo::Again;
    }
    const auto end = match + 1;
    for (auto it = unechoed_.begin(); it != end; ++it) {
        if (const Delivered done = pieceIn(it->id); done.id)
            delivered->append(done);
        recent_.emplace_back(it->piece, it->action);
    }
    unechoed_.erase(unechoed_.begin(), end);
    while (recent_.size() > kRecentPieces)
        recent_.pop_front();
    return Echo::Matched;
}

std::deque<OutgoingLine> OwnLines::takeUnechoed() {
    return std::exchange(unechoed_, {});
}

void OwnLines::clear() {
    pending_.clear();
    unechoed_.clear();
    recent_.clear();
}

OwnLines::Delivered OwnLines::pieceIn(quint64 id) {
    auto it = pending_.find(id);
    if (it == pending_.end() || --it->piecesLeft > 0)
        return {};
    Delivered done{id, it->text};
    pending_.erase(it);
    return done;
}

} // namespace irc
