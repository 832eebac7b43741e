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

bool OwnLines::echoed(const QByteArray& piece, bool action, QList<Delivered>* delivered) {
    const auto match = std::find_if(unechoed_.begin(), unechoed_.end(), [&](const OutgoingLine& l) {
        return l.piece == piece && l.action == action;
    });
    if (match == unechoed_.end())
        return false;
    const auto end = match + 1;
    for (auto it = unechoed_.begin(); it != end; ++it)
        if (const Delivered done = pieceIn(it->id); done.id)
            delivered->append(done);
    unechoed_.erase(unechoed_.begin(), end);
    return true;
}

std::deque<OutgoingLine> OwnLines::takeUnechoed() {
    return std::exchange(unechoed_, {});
}

void OwnLines::clear() {
    pending_.clear();
    unechoed_.clear();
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
