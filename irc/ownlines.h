#pragma once

// Our own texts on their way: which pieces are written, which the server has echoed, and
// when a whole text is in. Echoes are matched to what we wrote, so that they are never
// taken for someone's line, and pieces written but not echoed when a link drops can be
// sent again.

#include "irc/sendqueue.h"

#include <QHash>
#include <QList>
#include <QString>

#include <deque>

namespace irc {

class OwnLines {
  public:
    struct Delivered {
        quint64 id = 0; // 0: nothing completed
        QString text;
    };

    // A new text of `pieces` pieces; its id. Nothing is awaited for none.
    quint64 add(const QString& text, int pieces);
    // A piece went to the socket. Without echo it counts as delivered at once.
    Delivered written(OutgoingLine line, bool awaitEcho);
    enum class Echo {
        Matched, // of a piece written and awaited
        Again,   // of a piece already in: a repeated or late echo, never a line of its own
        NotOurs, // matches nothing we wrote: someone under our nick (the owner elsewhere)
    };
    // An echo from the server of our nick. The server echoes in order, so pieces written
    // before the one matched that were not echoed as written (changed or refused by the
    // server, or echoed out of order) count as in too: they are not lost with a link. Each
    // piece is matched once: a second echo of it, or a late one of a piece passed over, is
    // Again. `delivered` gets every text thereby complete, oldest first.
    Echo echoed(const QByteArray& piece, bool action, QList<Delivered>* delivered);
    // The pieces written but not echoed, oldest first; they are no longer awaited.
    std::deque<OutgoingLine> takeUnechoed();
    void clear();

  private:
    Delivered pieceIn(quint64 id);

    struct Pending {
        QString text;
        int piecesLeft = 0;
    };
    QHash<quint64, Pending> pending_;
    std::deque<OutgoingLine> unechoed_;
    // Pieces in whose echo may still come (again, or late); the newest few.
    static constexpr size_t kRecentPieces = 64;
    std::deque<std::pair<QByteArray, bool>> recent_;
    quint64 lastId_ = 0;
};

} // namespace irc
