#pragma once

// Our own texts on their way: which pieces are written, which the server is known to have
// taken, and when a whole text is in. Where the server echoes, its echo says so; where it
// does not, a PING written after the pieces does: the server handles lines in order, so
// its PONG vouches for every line written before it. Echoes are matched to what we wrote,
// so that they are never taken for someone's line; pieces not known taken when a link
// drops can be sent again.

#include "irc/sendqueue.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <deque>

namespace irc {

class OwnLines {
  public:
    struct Delivered {
        quint64 id = 0;
        QString text;
    };

    // A new text of `pieces` pieces; its id. Nothing is awaited for none.
    quint64 add(const QString& text, int pieces);
    // A piece went to the socket; it waits for its echo, or else for a PONG.
    void written(OutgoingLine line, bool awaitEcho);
    // The token for a PING to write now, after the pieces that wait for a PONG; empty when
    // none waits for one that is not yet asked.
    QByteArray confirmToken();
    // A PONG carrying `token` at `nowMs`: every piece written before its PING is in. False
    // when the token is none of confirmToken's.
    bool ponged(QByteArrayView token, QList<Delivered>* delivered, qint64 nowMs = 0);
    // Pieces written that wait for a PONG not yet asked.
    int unaskedCount() const;
    // The texts whose every piece is written, though not yet known in, go to `shown`: they
    // count as said from now on (what is typed next goes after them), and neither their
    // confirmation nor their loss is told again. Their pieces still go again after a drop.
    void takeWritten(QList<Delivered>* shown);
    enum class Echo {
        Matched, // of a piece written and awaited
        Again,   // of a piece already in: a repeated or late echo, never a line of its own
        NotOurs, // matches nothing we wrote: someone under our nick (the owner elsewhere)
    };
    // An echo from the server of our nick, at `nowMs`, with the server's `msgid` tag where
    // it gives one. The server echoes in order, so pieces written before the one matched
    // that were not echoed as written (changed or refused by the server, or echoed out of
    // order) count as in too: they are not lost with a link. Each piece is matched once:
    // a second echo of it, or a late one of a piece passed over or taken in by a PONG once
    // echoes were given up on, is Again: the same msgid as that echo's where the server
    // tags them, otherwise the same text within a few seconds of it. Later, or under
    // another msgid, the same text is the owner's from another client. `delivered` gets
    // every text thereby complete, oldest first.
    Echo echoed(const QByteArray& piece, bool action, QList<Delivered>* delivered, qint64 nowMs = 0,
                const QByteArray& msgid = {});
    // The server will not echo after all: what waits for an echo waits for a PONG.
    void stopAwaitingEchoes();
    // The server refused our channel lines (we are not in it): every piece not known to
    // be in goes to `again`, once; a piece refused before is given up, and its text goes
    // to `givenUp`.
    void refused(std::deque<OutgoingLine>* again, QList<Delivered>* givenUp);
    // Pieces that will never go: their texts go to `givenUp` (each text once).
    void giveUp(const std::deque<OutgoingLine>& lines, QList<Delivered>* givenUp);
    // The pieces written but not known to be in, oldest first; they are no longer awaited.
    std::deque<OutgoingLine> takeUnconfirmed();
    bool awaitsEcho() const;
    void clear();

  private:
    struct Written {
        OutgoingLine line;
        bool awaitEcho = false;
        quint64 ping = 0; // the PING written after it; 0: none yet
    };

    Delivered pieceIn(quint64 id);
    // A piece is in whose echo may still come (again, or late).
    void mayEchoLate(const OutgoingLine& line, qint64 nowMs, const QByteArray& msgid = {});
    Delivered pieceLost(quint64 id);

    struct Pending {
        QString text;
        int piecesLeft = 0;
    };
    QHash<quint64, Pending> pending_;
    std::deque<Written> written_;
    // Pieces in whose echo may still come (again, or late); the newest few, for a while.
    static constexpr size_t kRecentPieces = 64;
    static constexpr qint64 kRepeatWindowMs = 3000;
    struct Recent {
        QByteArray piece;
        bool action = false;
        qint64 at = 0;    // when it was known in
        QByteArray msgid; // of its echo; empty: untagged, or taken in without one
    };
    std::deque<Recent> recent_;
    bool echoesStopped_ = false;
    quint64 lastId_ = 0;
    quint64 lastPing_ = 0;
};

} // namespace irc
