#include "irc/ownlines.h"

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

bool OwnLines::echoed(const QByteArray& piece, bool action, Delivered* delivered) {
    // Oldest first: the server echoes in the order we wrote.
    for (auto it = unechoed_.begin(); it != unechoed_.end(); ++it) {
        if (it->piece != piece || it->action != action)
            continue;
        const quint64 id = it->id;
        unechoed_.erase(it);
        *delivered = pieceIn(id);
        return true;
    }
    return false;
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
