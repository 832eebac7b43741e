// The connection's parts that need no socket: the paced queue, our own
// lines on their way, the member list, history and registration.

#include "irc/historyfilter.h"
#include "irc/memberlist.h"
#include "irc/message.h"
#include "irc/ownlines.h"
#include "irc/registration.h"
#include "irc/sendqueue.h"

#include <gtest/gtest.h>

using namespace irc;

namespace {

// Builds a queue entry from a bare text, with the full IRC line and the piece side by side. The
// queue tests compare the piece only, so they can all share the default id.
OutgoingLine line(const char* text, quint64 id = 1) {
    return {QByteArray("PRIVMSG #r :") + text, text, id, false};
}

// Dereferences without a check, so the raw line must be one that parseMessage accepts: it needs at
// least a command.
Message msg(const char* raw) {
    return *parseMessage(raw);
}

} // namespace

TEST(SendQueue, BurstThenOneLinePerInterval) {
    // Three lines may go at once, then one every 1000 ms. The clock is an argument of take and
    // waitMs, so the test states the time itself and does not sleep.
    SendQueue q(3, 1000);
    for (const char* t : {"a", "b", "c", "d", "e"})
        q.append(line(t));
    QByteArrayList sent;
    // Takes until the queue refuses, which shows how many lines one moment allows.
    auto takeAll = [&](qint64 now) {
        while (auto l = q.take(now))
            sent << l->piece;
    };
    takeAll(0);
    EXPECT_EQ(sent, (QByteArrayList{"a", "b", "c"}));
    // The burst is used up, so the fourth line is due a full interval later. At 999 nothing may go
    // yet, at 1000 exactly one line.
    EXPECT_EQ(q.waitMs(0), 1000);
    takeAll(999);
    EXPECT_EQ(sent.size(), 3);
    takeAll(1000);
    EXPECT_EQ(sent.size(), 4);
    EXPECT_EQ(q.waitMs(1000), 1000);
    takeAll(2000);
    EXPECT_EQ(sent.last(), "e");
    // -1 means that nothing is queued, so there is no moment to wait for.
    EXPECT_EQ(q.waitMs(2000), -1);
    // After a quiet while the burst is available again.
    for (const char* t : {"f", "g", "h"})
        q.append(line(t));
    takeAll(10000);
    // The last line went at 2000. The eight idle seconds are enough to restore all three places of
    // the burst, so 5 lines become 8 in one go.
    EXPECT_EQ(sent.size(), 8);
}

TEST(SendQueue, LinesPutBackGoFirstInOrderAndANewLinkGetsABurst) {
    // With a burst of one, each take uses up the whole allowance, so the effect of newLink can be
    // seen on the next line.
    SendQueue q(1, 1000);
    q.append(line("new"));
    // Lines handed back as a group go in front of "new" and keep their own order: x, y, new.
    std::deque<OutgoingLine> back{line("x"), line("y")};
    q.prepend(std::move(back));
    auto first = q.take(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->piece, "x");
    EXPECT_FALSE(q.take(1)); // paced
    // A new connection starts with a fresh allowance. "y" may go at 1 although the old pace would
    // have held it until 1000, and the next line is then due at 1001, counted from that take.
    q.newLink();
    EXPECT_EQ(q.take(1)->piece, "y");
    EXPECT_EQ(q.take(1001)->piece, "new");
}

// What the user typed overtakes the program's queued lines on the one pace; each keeps
// its own order, and lines put back stay at the front of their own lane.
TEST(SendQueue, TypedLinesGoAheadOfQueuedOnesOnTheSamePace) {
    // Typed and other lines share one allowance of a single line per second, so typing changes the
    // order but not the rate.
    SendQueue q(1, 1000);
    auto typed = [](const char* t) {
        OutgoingLine l = line(t);
        l.typed = true;
        return l;
    };
    for (const char* t : {"r1", "r2", "r3"})
        q.append(line(t));
    QByteArrayList sent;
    // "r1" leaves before anything is typed and uses the allowance at 0.
    sent << q.take(0)->piece;
    q.append(typed(".pause"));
    q.append(typed(".play"));
    EXPECT_FALSE(q.take(500)); // still paced
    // Not marked as typed, so it goes in front of "r2" but behind both typed lines.
    q.prepend({line("again")});
    // One step per interval until the queue is empty. Each take must yield a line, since the
    // result is dereferenced unchecked.
    for (qint64 now = 1000; !q.empty(); now += 1000)
        sent << q.take(now)->piece;
    EXPECT_EQ(sent, (QByteArrayList{"r1", ".pause", ".play", "again", "r2", "r3"}));
}

TEST(OwnLines, DeliveredWhenAllPiecesAreEchoed) {
    // A text is registered with its number of pieces and gets an id. Each piece is then reported
    // as written, and each echo is compared with the pieces still out. The text is reported as
    // delivered when its last piece is confirmed.
    OwnLines own;
    const quint64 a = own.add("one two", 2);
    const quint64 b = own.add("three", 1);
    EXPECT_NE(a, b);
    // The pieces carry the id of their text, which is how "one " and "two" count towards the same
    // one.
    for (auto l : {OutgoingLine{"", "one ", a, false}, OutgoingLine{"", "two", a, false},
                   OutgoingLine{"", "three", b, false}})
        own.written(l, true);
    EXPECT_TRUE(own.confirmToken().isEmpty()); // echoes confirm these, not a PING
    QList<OwnLines::Delivered> done;
    using Echo = OwnLines::Echo;
    // The second argument says whether the echo was an action. The text alone matches here, but
    // the kind does not.
    EXPECT_EQ(own.echoed("two", true, &done), Echo::NotOurs); // an action is not the same line
    EXPECT_EQ(own.echoed("someone else's", false, &done), Echo::NotOurs);
    EXPECT_EQ(own.echoed("one ", false, &done), Echo::Matched);
    // One of the two pieces is confirmed, and that is not enough for the text.
    EXPECT_TRUE(done.isEmpty());
    EXPECT_EQ(own.echoed("two", false, &done), Echo::Matched);
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0].id, a);
    EXPECT_EQ(done[0].text, "one two");
    // The first repeat of a confirmed piece is recognised as a repeat. That uses it up, so the
    // next identical line counts as somebody's own.
    EXPECT_EQ(own.echoed("two", false, &done), Echo::Again); // each piece once
    EXPECT_EQ(own.echoed("two", false, &done), Echo::NotOurs); // the owner saying it elsewhere
    // A link drop: what was not echoed comes back to be sent again.
    auto lost = own.takeUnconfirmed();
    // Both pieces of the first text were confirmed and stay out of the list; only "three" is still
    // open.
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].piece, "three");
    // Taking the pieces back also removes them from what echoes are compared with, until they are
    // written again.
    EXPECT_EQ(own.echoed("three", false, &done), Echo::NotOurs);
    // The line keeps its id across the drop, so the late echo still completes the original text.
    own.written(lost[0], true);
    done.clear();
    EXPECT_EQ(own.echoed("three", false, &done), Echo::Matched);
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0].id, b);
}

// Without echo the answer to a PING written after the pieces vouches for them; what no
// PONG vouched for when the link drops goes again.
TEST(OwnLines, WithoutEchoAPongConfirmsWhatWasWrittenBeforeItsPing) {
    // With false as the second argument of written, no echo is awaited. Each token then covers the
    // pieces written up to the moment it was requested.
    OwnLines own;
    const quint64 a = own.add("a", 1);
    const quint64 b = own.add("b1b2", 2);
    own.written({"", "a", a, false}, false);
    own.written({"", "b1", b, false}, false);
    // Covers "a" and "b1". "b2" is written later and belongs to the second token.
    const QByteArray first = own.confirmToken();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(own.confirmToken().isEmpty()); // nothing new since
    own.written({"", "b2", b, false}, false);
    const QByteArray second = own.confirmToken();
    QList<OwnLines::Delivered> done;
    own.ponged("someone-elses", &done);
    // Tokens that were not handed out by confirmToken confirm nothing, even when they arrive while
    // pieces are open.
    own.ponged("quorvel", &done); // the idle PING's
    EXPECT_TRUE(done.isEmpty());
    own.ponged(first, &done);
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0].id, a); // b has one piece still unconfirmed
    own.ponged(first, &done); // a repeated PONG changes nothing
    EXPECT_EQ(done.size(), 1);
    // Written after the second token was made, so the PONG for that token must not confirm it.
    own.written({"", "c", own.add("c", 1), false}, false);
    own.ponged(second, &done);
    // The second PONG adds "b2", the last open piece of its text. That text is reported now, as
    // the second entry of the list.
    ASSERT_EQ(done.size(), 2);
    EXPECT_EQ(done[1].text, "b1b2");
    // "c" was written after the last PING: the link drops, it goes again.
    const auto again = own.takeUnconfirmed();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].piece, "c");
}

TEST(OwnLines, RefusedLinesGoAgainOnceThenAreGivenUp) {
    // A refused piece is handed back once for another try, carrying a mark. If the marked piece is
    // refused again, its text is given up instead, so a server that keeps refusing cannot cause an
    // endless repeat.
    OwnLines own;
    const quint64 a = own.add("a", 1);
    own.written({"", "a", a, false}, true);
    std::deque<OutgoingLine> again;
    QList<OwnLines::Delivered> givenUp;
    own.refused(&again, &givenUp);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].refused);
    EXPECT_TRUE(givenUp.isEmpty());
    // The line has to go back as it was received, with its refused mark set, since the mark
    // travels in the line.
    own.written(again[0], true);
    again.clear();
    own.refused(&again, &givenUp);
    EXPECT_TRUE(again.empty());
    // Giving up reports the text by its id, in the same form as a delivery, so the caller can tell
    // which of its texts was lost.
    ASSERT_EQ(givenUp.size(), 1);
    EXPECT_EQ(givenUp[0].id, a);
}

TEST(OwnLines, AnEchoChangedByTheServerIsPassedByTheNextOne) {
    // Echoes are expected in the order of writing. One that matches a later piece shows that the
    // server has already handled the earlier ones, so those are confirmed along with it.
    OwnLines own;
    const quint64 coloured = own.add("\x02bold\x02", 1);
    const quint64 plain = own.add("plain", 1);
    own.written({"", "\x02bold\x02", coloured, false}, true);
    own.written({"", "plain", plain, false}, true);
    QList<OwnLines::Delivered> done;
    // The altered text matches no piece and is taken for a foreign line; the first piece stays
    // open for now.
    EXPECT_EQ(own.echoed("bold", false, &done), OwnLines::Echo::NotOurs); // stripped by a mode
    EXPECT_EQ(own.echoed("plain", false, &done), OwnLines::Echo::Matched);
    // The echo of the second piece completes both texts, reported in the order they were written.
    ASSERT_EQ(done.size(), 2);
    EXPECT_EQ(done[0].id, coloured);
    EXPECT_EQ(done[1].id, plain);
    EXPECT_TRUE(own.takeUnconfirmed().empty()); // nothing to send twice
}

// A typed command is carried out once, however the server repeats or reorders its echoes.
TEST(OwnLines, EachPieceIsMatchedOnce) {
    using Echo = OwnLines::Echo;
    struct Case {
        const char* name;
        QList<const char*> echoes;
        QList<Echo> expected;
        // How many texts are reported as delivered by the end, repeats not counted twice.
        qsizetype delivered;
    };
    // ".pause" is written before ".vol?". When ".vol?" is echoed first it confirms both, so the
    // ".pause" that follows is a repeat and a second ".pause" is no longer ours. In the last case
    // ".exit" matches nothing, and ".vol?" is still open at the end, which leaves one delivery.
    const Case cases[] = {
        {"in order", {".pause", ".vol?"}, {Echo::Matched, Echo::Matched}, 2},
        {"twice", {".pause", ".pause", ".vol?", ".vol?"},
         {Echo::Matched, Echo::Again, Echo::Matched, Echo::Again}, 2},
        {"out of order", {".vol?", ".pause"}, {Echo::Matched, Echo::Again}, 2},
        {"out of order and twice", {".vol?", ".pause", ".pause", ".vol?"},
         {Echo::Matched, Echo::Again, Echo::NotOurs, Echo::Again}, 2},
        {"one never written", {".exit", ".pause"}, {Echo::NotOurs, Echo::Matched}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnLines own;
        // Both pieces are on their way before the first echo, otherwise an echo could not pass
        // over an earlier one.
        for (const char* t : {".pause", ".vol?"})
            own.written({"", t, own.add(t, 1), false}, true);
        QList<OwnLines::Delivered> done;
        QList<Echo> got;
        for (const char* e : c.echoes)
            got << own.echoed(e, false, &done);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(done.size(), c.delivered);
    }
}

// A repeated echo is told from the owner saying the same again in another client: by the
// server's msgid where it tags them, otherwise by a short window after the echo repeated.
TEST(OwnLines, RepeatsAreToldFromTheOwnersOtherClients) {
    using Echo = OwnLines::Echo;
    // The moment an echo arrives and its msgid, an empty one standing for a server that does not
    // tag.
    struct EchoAt {
        qint64 ms;
        const char* msgid;
    };
    struct Case {
        const char* name;
        std::vector<EchoAt> echoes; // each of ".np", the first the echo of ours
        QList<Echo> expected;
    };
    // Without a msgid, time decides: 50 ms later is a repeat, 4000 ms later is not, and only one
    // repeat is accepted. With a msgid, the id decides: the same one is a repeat even after 60
    // seconds, a different one is not even after 10 ms. The last case shows that a foreign line in
    // between does not use up the repeat.
    const Case cases[] = {
        {"untagged, at once again: a repeat", {{0, ""}, {50, ""}}, {Echo::Matched, Echo::Again}},
        {"untagged, seconds later: the owner's", {{0, ""}, {4000, ""}},
         {Echo::Matched, Echo::NotOurs}},
        {"untagged, a repeat once, then the owner's", {{0, ""}, {10, ""}, {20, ""}},
         {Echo::Matched, Echo::Again, Echo::NotOurs}},
        {"the same msgid, however late: a repeat", {{0, "m1"}, {60000, "m1"}},
         {Echo::Matched, Echo::Again}},
        {"another msgid at once: the owner's", {{0, "m1"}, {10, "m2"}},
         {Echo::Matched, Echo::NotOurs}},
        {"another msgid, then ours again", {{0, "m1"}, {10, "m2"}, {20, "m1"}},
         {Echo::Matched, Echo::NotOurs, Echo::Again}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnLines own;
        own.written({"", ".np", own.add(".np", 1), false}, true);
        QList<OwnLines::Delivered> done;
        QList<Echo> got;
        for (const EchoAt& e : c.echoes)
            got << own.echoed(".np", false, &done, e.ms, e.msgid);
        EXPECT_EQ(got, c.expected);
        // Whatever follows the first echo, the text must be reported once only.
        EXPECT_EQ(done.size(), 1);
    }
}

// Taken in by a PONG once the server was found not to echo: a late echo soon after is none
// of the owner's lines; the same text a while later is.
TEST(OwnLines, ALateEchoAfterThePongIsNoLineForAWhile) {
    // Covers the switch from waiting for echoes to confirming by PONG while a piece is already on
    // its way.
    OwnLines own;
    own.written({"", ".np", own.add(".np", 1), false}, true);
    // The piece was written as awaiting an echo, and such pieces get no token. After this call a
    // PING may confirm it, so confirmToken has something to return.
    own.stopAwaitingEchoes();
    QList<OwnLines::Delivered> done;
    // The result is true for a token that was handed out. The last argument is the time of the
    // PONG, from which the window for late echoes runs.
    ASSERT_TRUE(own.ponged(own.confirmToken(), &done, 1000));
    EXPECT_EQ(done.size(), 1);
    // 1500 ms after the PONG, still within the window, so it is the late echo and not a new line.
    EXPECT_EQ(own.echoed(".np", false, &done, 2500), OwnLines::Echo::Again);
    own.written({"", ".mp3s?", own.add(".mp3s?", 1), false}, false);
    ASSERT_TRUE(own.ponged(own.confirmToken(), &done, 3000));
    // 6000 ms after its PONG the window is over, and the same text counts as a line from
    // elsewhere.
    EXPECT_EQ(own.echoed(".mp3s?", false, &done, 9000), OwnLines::Echo::NotOurs);
    EXPECT_FALSE(own.ponged("quorvel-99", &done, 9000)); // never asked
}

// A line typed now is carried out now: what was written before it counts as said before
// it, once; a text with a piece still queued is not said yet.
TEST(OwnLines, WrittenTextsCountAsSaidWhenTheUserTypes) {
    // Showing a text and confirming it are separate steps. takeWritten hands out texts whose
    // pieces have all been written, while the pieces stay open until a PONG or a link drop.
    OwnLines own;
    const quint64 a = own.add("a", 1);
    const quint64 b = own.add("b1 b2", 2);
    own.written({"", "a", a, false}, false);
    own.written({"", "b1 ", b, false}, false); // "b2" still queued
    QList<OwnLines::Delivered> shown;
    own.takeWritten(&shown);
    // The second text has one of its two pieces written, so it is held back.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, "a");
    own.written({"", "b2", b, false}, false);
    shown.clear();
    own.takeWritten(&shown);
    // Only the text completed since the last call is listed; "a" was handed out before and does
    // not come twice.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, "b1 b2");
    // Their PONG tells nothing more, and a drop still gives their pieces back to send again.
    const QByteArray token = own.confirmToken();
    QList<OwnLines::Delivered> done;
    // All three pieces come back, because being shown is no proof that the server received them.
    EXPECT_EQ(own.takeUnconfirmed().size(), 3u);
    own.written({"", "a", a, false}, false);
    ASSERT_TRUE(own.ponged(own.confirmToken(), &done));
    // The PONG is accepted and closes the piece, but the text was already handed out by
    // takeWritten, so it is not reported a second time.
    EXPECT_TRUE(done.isEmpty());
    EXPECT_FALSE(token.isEmpty());
}

TEST(MemberList, CaseFoldedArrivalOrderRenameAndChurn) {
    // Names are compared case-folded but kept as they were first given. add, rename and remove
    // return whether they changed the list, so a duplicate, an empty name or an unknown one gives
    // false.
    MemberList m;
    EXPECT_TRUE(m.add("Carl"));
    EXPECT_TRUE(m.add("Op"));
    EXPECT_FALSE(m.add("CARL"));
    EXPECT_FALSE(m.add(""));
    EXPECT_TRUE(m.add("a[b]"));
    EXPECT_TRUE(m.contains("A{B}"));
    // The new name takes the place of the old one, which is why "Olga" stands second in the list
    // below instead of last.
    EXPECT_TRUE(m.rename("op", "Olga"));
    EXPECT_FALSE(m.rename("nobody", "x"));
    // The target is compared case-folded as well: "carl" is taken by "Carl", and the list stays as
    // it was.
    EXPECT_FALSE(m.rename("Olga", "carl")); // taken
    EXPECT_EQ(m.names(), (QByteArrayList{"Carl", "Olga", "a[b]"}));
    EXPECT_TRUE(m.remove("CARL"));
    EXPECT_FALSE(m.remove("Carl"));
    // Many arrive and leave: the order of those present stays, the rest is forgotten.
    for (int i = 0; i < 10000; ++i) {
        m.add("n" + QByteArray::number(i));
        m.remove("n" + QByteArray::number(i));
    }
    m.add("last");
    // After 10000 joins and departures the two that stayed are still in their order, and a
    // newcomer goes to the end.
    EXPECT_EQ(m.names(), (QByteArrayList{"Olga", "a[b]", "last"}));
    EXPECT_EQ(m.size(), 3);
}

TEST(HistoryFilter, BatchesTimeTagsAndMarkers) {
    HistoryFilter h;
    const QDateTime local = QDateTime::fromString("2026-01-01T12:00:00Z", Qt::ISODate);
    // The first time is the one the server gave for our join, the second the local clock. They are
    // equal here, so the clock plays no part in this test.
    h.joined(local, local);
    // For BATCH lines the flag is not looked at, since those only change the state of the filter.
    struct Case {
        const char* line;
        bool history;
    };
    // All lines run through one filter, so their order matters. A batch inside a history batch is
    // history whatever its own kind, as n5 inside h4 shows, while h4 inside the live n3 is history
    // by its own kind. A reference to a batch that is closed, was not opened or has no name counts
    // as history too. In doubt a line is held back, so an old command is not carried out again.
    const Case cases[] = {
        {":Dave!d@h PRIVMSG #r :now", false},
        {"@time=2026-01-01T12:00:01.000Z :Dave!d@h PRIVMSG #r :after the join", false},
        {"@time=2026-01-01T11:59:59.000Z :Dave!d@h PRIVMSG #r :.exit", true},
        {"BATCH +p1 znc.in/playback #r", false},
        {"@batch=p1 :Dave!d@h PRIVMSG #r :.vol 10", true},
        {"@batch=p1 BATCH +inner other", false},
        {"@batch=inner :Dave!d@h PRIVMSG #r :nested", true},
        {"BATCH -p1", false},
        {"@batch=p1 :Dave!d@h PRIVMSG #r :a closed batch's line", true},
        {"BATCH +c2 chathistory #r", false},
        {"@batch=c2 :Carl!c@h PRIVMSG #r :our own old line", true},
        {"BATCH -c2", false},
        {"BATCH +n3 netsplit a b", false},
        {"@batch=n3 :Dave!d@h PRIVMSG #r :not history", false},
        {"@batch=n3 BATCH +h4 chathistory #r", false},
        {"@batch=h4 :Dave!d@h PRIVMSG #r :history inside a live batch", true},
        {"@batch=h4 BATCH +n5 netsplit a b", false},
        {"@batch=n5 :Dave!d@h PRIVMSG #r :a live kind inside history", true},
        {"@batch=never :Dave!d@h PRIVMSG #r :a batch never opened", true},
        {"@batch= :Dave!d@h PRIVMSG #r :an empty batch reference", true},
        {"@batch :Dave!d@h PRIVMSG #r :a batch tag without value", true},
        {"BATCH +u6 some-kind-we-do-not-know", false},
        {"@batch=u6 :Dave!d@h PRIVMSG #r :unknown kind", true},
        // ZNC without batch: its markers, as ZNC 1.8 sends them.
        {":***!znc@znc.in PRIVMSG #r :Buffer Playback...", true},
        {":Dave!d@h PRIVMSG #r :.exit", true},
        {":***!znc@znc.in PRIVMSG #r :Playback Complete.", true},
        {":Dave!d@h PRIVMSG #r :live again", false},
        {":Dave!d@h PRIVMSG #r :Buffer Playback...", false}, // only from the bouncer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Message m = msg(c.line);
        // Opening and closing must reach the filter before the lines that refer to the batch,
        // otherwise they would be judged as belonging to an unknown one.
        if (m.command == "BATCH") {
            h.onBatch(m);
            continue;
        }
        // The last argument is the time in milliseconds. It stays 0, so the marked playback in the
        // table can end only by its closing marker.
        EXPECT_EQ(h.isHistory(m, nickFromPrefix(m.prefix), m.param(1), 0), c.history);
    }
    // Where batches are in use the markers are plain text.
    h.setMarkersApply(false);
    const Message marker = msg(":***!znc@znc.in PRIVMSG #r :Buffer Playback...");
    EXPECT_FALSE(h.isHistory(marker, "***", marker.param(1), 0));
    // A marker that does not apply must not open a playback either, or the live lines after it
    // would be held back.
    EXPECT_FALSE(h.inMarkedPlayback());
}

// A server that opens batches without end, or nests them without end, gets every line in
// the ones past the bounds held as history, never let through.
TEST(HistoryFilter, BatchesPastTheBoundsAreHistory) {
    struct Case {
        const char* name;
        int opened;   // batches opened before the one whose line is read
        bool nested;  // each inside the one before
        const char* type;
        bool history; // of a line in the last one opened
    };
    // An eleventh open netsplit is still live, a 65th is not, and four nested levels pass where
    // 501 do not. For chathistory the number makes no difference, as its lines are history either
    // way.
    const Case cases[] = {
        {"a few leaked netsplits", 10, false, "netsplit", false},
        {"leaked netsplits past the bound", 64, false, "netsplit", true},
        {"the 201st open batch", 200, false, "netsplit", true},
        {"leaked chathistory", 10000, false, "chathistory", true},
        {"nested a little", 3, true, "netsplit", false},
        {"nested 500 deep", 500, true, "netsplit", true},
        {"nested 1000 deep", 1000, true, "netsplit", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryFilter h;
        QByteArray last;
        // Runs one step more than "opened", because the last batch is the one whose line is
        // judged: 200 gives the 201st.
        for (int i = 0; i <= c.opened; ++i) {
            // Each batch gets its own name. In the nested cases the line is put under the batch
            // opened just before, which makes a chain instead of a row.
            QByteArray line = "BATCH +b" + QByteArray::number(i) + ' ' + c.type;
            if (c.nested && i > 0)
                line = "@batch=" + last + ' ' + line;
            h.onBatch(msg(line.constData()));
            last = "b" + QByteArray::number(i);
        }
        const Message m = msg(("@batch=" + last + " :Dave!d@h PRIVMSG #r :.exit").constData());
        EXPECT_EQ(h.isHistory(m, "Dave", ".exit", 0), c.history);
    }
}

TEST(HistoryFilter, PlaybackMarkerEndsByTimeOrByTheAnswerToAPing) {
    // A marked playback ends 5000 ms after its marker unless something ends it earlier.
    HistoryFilter h(5000);
    const Message start = msg(":***!znc@znc.in PRIVMSG #r :Buffer Playback...");
    const Message line = msg(":Carl!c@h PRIVMSG #r :.pause");
    EXPECT_TRUE(h.isHistory(start, "***", start.param(1), 1000));
    // Tells the caller to send a PING after the marker. The request is cleared by being read, so
    // asking again yields false.
    EXPECT_TRUE(h.takeMarkerPing());
    EXPECT_FALSE(h.takeMarkerPing()); // one PING for one marker
    // The marker came at 1000, so 5999 is the last millisecond inside the playback and 6000 the
    // first one outside.
    EXPECT_TRUE(h.isHistory(line, "Carl", ".pause", 5999));
    EXPECT_FALSE(h.isHistory(line, "Carl", ".pause", 6000)); // its end never came
    // A second marker opens a new playback with its own time limit, which would run until 12000.
    EXPECT_TRUE(h.isHistory(start, "***", start.param(1), 7000));
    EXPECT_TRUE(h.isHistory(line, "Carl", ".pause", 7001));
    // The answer ends the playback at once, well before that limit, so the same line one
    // millisecond later is live.
    h.markerPingAnswered(); // all that was played back before it is in
    EXPECT_FALSE(h.isHistory(line, "Carl", ".pause", 7002));
}

// Our join on the server's clock, whatever the local one says.
TEST(HistoryFilter, TimesAreTheServersClock) {
    const auto at = [](const char* t) { return QDateTime::fromString(t, Qt::ISODateWithMs); };
    const QDateTime local = at("2026-01-01T12:00:00Z");
    // One join, the messages that may reveal the server's clock, and then the line to be judged.
    // All cases use the same local time of 12:00.
    struct Case {
        const char* name;
        const char* joinTag;                 // "": an untagged JOIN
        QList<const char*> before;           // messages after the JOIN, before the line
        const char* lineTime;
        bool history;
    };
    // With an untagged join, the first server reply with a time places it. A 366 at 11:58:00 makes
    // 11:58:01 live and 11:57:00 old, although the local clock says 12:00. Text from the channel
    // does not count, as it may be old itself. With no reply only a large gap decides: two hours
    // is history, two minutes may be a wrong clock. Offsets are applied first, so 07:00:01-05:00
    // is 12:00:01 UTC.
    const Case cases[] = {
        {"tagged join, line after", "2026-01-01T11:58:00Z", {}, "2026-01-01T11:58:01Z", false},
        {"tagged join, line before", "2026-01-01T11:58:00Z", {}, "2026-01-01T11:57:59Z", true},
        {"server 120 s behind, untagged join, live line", "",
         {"@time=2026-01-01T11:58:00.000Z :srv 366 Carl #r :End"}, "2026-01-01T11:58:01Z", false},
        {"server 120 s behind, untagged join, old line", "",
         {"@time=2026-01-01T11:58:00.000Z :srv 366 Carl #r :End"}, "2026-01-01T11:57:00Z", true},
        {"untagged join placed by a PONG", "", {"@time=2026-01-01T11:58:00Z :srv PONG srv :x"},
         "2026-01-01T11:58:00.500Z", false},
        {"channel text does not place the join", "",
         {"@time=2026-01-01T11:00:00Z :Dave!d@h PRIVMSG #r :old",
          "@time=2026-01-01T11:58:00Z :srv PONG srv :x"},
         "2026-01-01T11:30:00Z", true},
        {"nothing told: far older than the local join", "", {}, "2026-01-01T10:00:00Z", true},
        {"nothing told: a skew is no history", "", {}, "2026-01-01T11:58:00Z", false},
        {"now written with -05:00", "2026-01-01T12:00:00Z", {}, "2026-01-01T07:00:01-05:00",
         false},
        {"an hour ago written with +05:00", "2026-01-01T12:00:00Z", {},
         "2026-01-01T16:00:00+05:00", true},
        {"join in 2100, told now by a PONG", "2100-01-01T00:00:00Z",
         {"@time=2026-01-01T12:00:00Z :srv PONG srv :x"}, "2026-01-01T12:00:01Z", false},
        {"join in 2100, told now by a numeric", "2100-01-01T00:00:00Z",
         {"@time=2026-01-01T12:00:00Z :srv 366 Carl #r :End"}, "2026-01-01T12:00:01Z", false},
        {"join in 2100 with nothing told: not believed", "2100-01-01T00:00:00Z", {},
         "2026-01-01T11:59:00Z", false},
        {"a line in the future is now", "2026-01-01T12:00:00Z", {}, "2100-01-01T00:00:00Z", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryFilter h;
        // An untagged join is passed as an invalid time, which is how the filter learns that the
        // server gave none.
        h.joined(*c.joinTag ? at(c.joinTag) : QDateTime(), local);
        for (const char* line : c.before) {
            const Message m = msg(line);
            // Each message is shown to the filter before it is judged, so its time tag can serve
            // to place the join.
            h.seen(m);
            // The answer is not needed here. The call lets the filter treat the line as channel
            // text, as it would on a live connection.
            if (m.command == "PRIVMSG")
                h.isHistory(m, "Dave", m.param(1), 0);
        }
        const Message m = msg((QByteArray("@time=") + c.lineTime + " :Dave!d@h PRIVMSG #r :.x")
                                  .constData());
        h.seen(m);
        EXPECT_EQ(h.isHistory(m, "Dave", ".x", 0), c.history);
    }
    // The tag itself: zones applied, none means UTC.
    EXPECT_EQ(messageTime(msg("@time=2026-01-01T07:00:00.250-05:00 PING x")),
              at("2026-01-01T12:00:00.250Z"));
    EXPECT_EQ(messageTime(msg("@time=2026-01-01T12:00:00 PING x")), at("2026-01-01T12:00:00Z"));
    // A tag that cannot be read gives an invalid time, not the current one, so callers have to
    // check it.
    EXPECT_FALSE(messageTime(msg("@time=yesterday PING x")).isValid());
}

TEST(CaseMapping, NicksAreOneOnlyAsTheServerFoldsThem) {
    struct Case {
        const char* mapping;
        const char *a, *b;
        bool same;
    };
    // rfc1459 folds the brackets, the backslash and the tilde besides the letters; the strict form
    // leaves out the tilde, and ascii folds letters only. The name of the mapping is itself read
    // without regard to case. Bytes in front of a name are part of it, so the one with the three
    // extra bytes is a different nick.
    const Case cases[] = {
        {"rfc1459", "Carl[", "carl{", true},
        {"rfc1459", "Carl~", "carl^", true},
        {"rfc1459", "Carl\\", "carl|", true},
        {"strict-rfc1459", "Carl[", "carl{", true},
        {"strict-rfc1459", "Carl~", "carl^", false},
        {"ascii", "Carl[", "carl{", false},
        {"ascii", "CARL", "carl", true},
        {"ASCII", "Carl[", "Carl{", false},
        {"rfc7613", "Carl[", "Carl{", false}, // not known here: ASCII letters only
        {"rfc1459", "\xEF\xBB\xBF" "Carl", "Carl", false},
        {"rfc1459", "Carl", "Carl_", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mapping) + " " + c.a + " " + c.b);
        ServerSupport support;
        support.apply(msg((QByteArray(":srv 005 Carl CASEMAPPING=") + c.mapping + " :ok").constData()));
        const QByteArray a = c.a;
        EXPECT_EQ(ircEquals(a, c.b, support.caseMapping), c.same);
        MemberList members;
        members.setCaseMapping(support.caseMapping);
        members.add(a);
        // The second name is refused exactly when ircEquals calls the two the same. Both have to
        // use one folding, or the list would disagree with the rest about who is who.
        EXPECT_EQ(members.add(c.b), !c.same);
    }
    ServerSupport support;
    EXPECT_EQ(support.caseMapping, CaseMapping::Rfc1459); // until told
    // Told after the names: those only the old folding made one are two again.
    MemberList members;
    members.add("Carl[");
    members.add("Dave");
    EXPECT_TRUE(members.contains("Carl{"));
    // The list has to fold its stored names anew here. With the old keys, "Carl{" would still be
    // found as "Carl[" and could not be added.
    members.setCaseMapping(CaseMapping::Ascii);
    EXPECT_FALSE(members.contains("Carl{"));
    EXPECT_TRUE(members.add("Carl{"));
    EXPECT_TRUE(members.rename("Carl{", "Dave2"));
    // The rename touched only the second of the two similar names, and the spelling and order of
    // the others survive the change of mapping.
    EXPECT_EQ(members.names(), (QByteArrayList{"Carl[", "Dave", "Dave2"}));
}

namespace {

// Nick, user name and real name are fixed, so the expected NICK and USER lines can be written out
// in the tests. An empty account with a password is a case of its own: SASL is used if offered,
// otherwise PASS.
Registration::Config config(QByteArray account = {}, QByteArray password = {}) {
    return {"Carl", "quorvel", "Quorvel Player", std::move(account), std::move(password)};
}

} // namespace

TEST(Registration, EachStepIsAnsweredOnce) {
    // Registration does no input or output itself. start and onMessage return the lines to send,
    // so a whole login can be played through by feeding it server lines.
    Registration r(config({}, "pw"));
    EXPECT_EQ(r.start().send, QByteArrayList{"CAP LS 302"});
    auto step = r.onMessage(msg(":srv CAP * LS :sasl echo-message batch server-time"));
    // NICK and USER are held back at this point. They follow the answer to this request, when it
    // is known whether SASL can be used.
    EXPECT_EQ(step.send, QByteArrayList{"CAP REQ :sasl echo-message server-time batch"});
    // An ACK holding something never asked for: only what was asked is taken.
    step = r.onMessage(msg(":srv CAP * ACK :sasl echo-message batch multi-prefix"));
    // Holds what was both requested and acknowledged: server-time was not acknowledged and
    // multi-prefix not requested, so neither is in the list.
    EXPECT_EQ(r.enabledCaps(), (QByteArrayList{"sasl", "echo-message", "batch"}));
    EXPECT_EQ(step.send, (QByteArrayList{"NICK Carl", "USER quorvel 0 * :Quorvel Player",
                                         "AUTHENTICATE PLAIN"}));
    int credentials = 0;
    // The credentials answer the first prompt only; the other 999 must send nothing.
    for (int i = 0; i < 1000; ++i)
        credentials += int(r.onMessage(msg("AUTHENTICATE +")).send.size());
    EXPECT_EQ(credentials, 1);
    step = r.onMessage(msg(":srv 903 Carl :ok"));
    // Ending the negotiation waits for the result of the login, as the server may welcome us as
    // soon as it ends.
    EXPECT_EQ(step.send, QByteArrayList{"CAP END"});
    EXPECT_TRUE(r.onMessage(msg(":srv 903 Carl :ok")).send.isEmpty());
    int welcomes = 0;
    // registered is true for the first welcome only, so what hangs on it is not done again for a
    // repeated one.
    for (int i = 0; i < 1000; ++i)
        welcomes += r.onMessage(msg(":srv 001 Carl :hi")).registered;
    EXPECT_EQ(welcomes, 1);
    // A later unasked ACK changes nothing.
    r.onMessage(msg(":srv CAP Carl ACK :multi-prefix"));
    EXPECT_FALSE(r.capEnabled("multi-prefix"));
}

TEST(Registration, WelcomeTakesOnlyAValidNick) {
    Registration r(config());
    r.start();
    // A server that does not know CAP answers like this, and the welcome then follows without any
    // negotiation.
    r.onMessage(msg(":srv 421 * CAP :Unknown command"));
    r.onMessage(msg(":srv 001 bob!x :hi"));
    // The welcome normally tells us our nick, but "bob!x" is not a valid one, so the configured
    // nick is kept.
    EXPECT_EQ(r.nick(), "Carl");
}

TEST(Registration, EndlessCapListIsAProtocolError) {
    Registration r(config());
    r.start();
    Registration::Step step;
    int lines = 0;
    // Every line has the "*" that announces more, so the list has no end. The bound of 100000 ends
    // the test even if no failure is reported.
    while (step.failure.isEmpty() && lines < 100000) {
        step = r.onMessage(msg(":srv CAP * LS * :a-long-capability-name-that-never-ends x y z"));
        ++lines;
    }
    EXPECT_TRUE(step.failure.contains(u"protocol error"_qs)) << step.failure.toStdString();
    EXPECT_FALSE(step.stop); // the next attempt may meet a sane server
    // Giving up has to come early, since all names received until then are being collected.
    EXPECT_LT(lines, 2000);
}

TEST(Registration, FailuresThatStop) {
    struct Case {
        const char* name;
        QByteArray account, password;
        QList<const char*> server;
        QString reason; // empty: no failure
        // Whether the password went out as a PASS line at any point, which must not happen when an
        // account is given.
        bool passSent;
    };
    // With an account, the login has to be SASL: a server that does not offer PLAIN, or welcomes
    // us before confirming the login, is a failure. Without an account the password may go as PASS
    // when SASL is not offered, as for a bouncer; a 464 then ends it. The last case has no failure
    // and checks only that PASS is sent.
    const Case cases[] = {
        {"SASL failed", "", "pw", {":srv CAP * LS :sasl", ":srv CAP * ACK :sasl", "AUTHENTICATE +",
                                   ":srv 904 * :failed"}, u"SASL login failed"_qs, false},
        {"password refused", "", "pw", {":srv CAP * LS :echo-message", ":srv CAP * ACK :echo-message",
                                        ":srv 464 * :bad"}, u"refused the password"_qs, true},
        {"no SASL for the account", "acct", "pw", {":srv CAP * LS :echo-message"},
         u"no SASL PLAIN"_qs, false},
        {"only EXTERNAL", "acct", "pw", {":srv CAP * LS :sasl=EXTERNAL"}, u"no SASL PLAIN"_qs,
         false},
        {"welcome without SASL, the account given", "acct", "pw", {":srv 001 Carl :hi"},
         u"without the SASL login"_qs, false},
        {"welcome in the middle of SASL", "acct", "pw",
         {":srv CAP * LS :sasl", ":srv CAP * ACK :sasl", ":srv 001 Carl :hi"},
         u"without the SASL login"_qs, false},
        {"welcome before the credentials are answered", "acct", "pw",
         {":srv CAP * LS :sasl", ":srv CAP * ACK :sasl", "AUTHENTICATE +", ":srv 001 Carl :hi"},
         u"without the SASL login"_qs, false},
        {"bouncer without SASL", "", "pw", {":srv CAP * LS :echo-message",
                                            ":srv CAP * ACK :echo-message"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registration r(config(c.account, c.password));
        QByteArrayList sent = r.start().send;
        Registration::Step step;
        for (const char* line : c.server) {
            step = r.onMessage(msg(line));
            sent += step.send;
            // Stops at the first failure, so that step still holds it for the checks below.
            if (!step.failure.isEmpty())
                break;
        }
        // Needed beside the next check: any text contains an empty reason, so an unexpected
        // failure would pass there.
        EXPECT_EQ(step.failure.isEmpty(), c.reason.isEmpty());
        EXPECT_TRUE(step.failure.contains(c.reason)) << step.failure.toStdString();
        if (!c.reason.isEmpty())
            EXPECT_TRUE(step.stop);
        EXPECT_EQ(sent.contains("PASS pw"), c.passSent);
    }
}

// After a login on an earlier link, a server without SASL (its services away) is waited
// out: with cap-notify the player registers and logs in when SASL is announced; without,
// it tries again later. Only the first link may stop for it.
TEST(Registration, SaslThatComesBack) {
    struct Case {
        const char* name;
        QByteArray account, password;
        bool expected; // an earlier link logged in
        QList<const char*> server;
        // Compared only in cases without a failure, and without the opening CAP LS.
        QByteArrayList sentAfterStart;
        QString failure;
        // Says whether the failure is final or another attempt may follow; it is not looked at
        // when there is no failure.
        bool stop;
        bool loggedIn;
    };
    // With cap-notify the link registers without SASL and stays up. A later NEW leads to CAP REQ,
    // AUTHENTICATE PLAIN and the credentials, all after CAP END. If NEW comes while the first
    // request is still open, the second waits for its answer, and a DEL in the meantime cancels
    // it. Without an account the password is not sent as PASS either while SASL is away. A login
    // refused late still stops the player.
    const Case cases[] = {
        {"first link without SASL stops", "acct", "pw", false, {":srv CAP * LS :cap-notify"},
         {}, u"no SASL PLAIN"_qs, true, false},
        {"later link without cap-notify retries", "acct", "pw", true,
         {":srv CAP * LS :echo-message"}, {}, u"no SASL login yet"_qs, false, false},
        {"later link with cap-notify registers, then logs in", "acct", "pw", true,
         {":srv CAP * LS :cap-notify echo-message", ":srv CAP * ACK :cap-notify echo-message",
          ":srv 001 Carl :hi", ":srv CAP Carl NEW :sasl=PLAIN", ":srv CAP Carl ACK :sasl",
          "AUTHENTICATE +", ":srv 903 Carl :ok"},
         {"CAP REQ :echo-message cap-notify", "NICK Carl", "USER quorvel 0 * :Quorvel Player",
          "CAP END", "CAP REQ :sasl", "AUTHENTICATE PLAIN",
          "AUTHENTICATE YWNjdABhY2N0AHB3"},
         {}, false, true},
        {"as InspIRCd announces it: DEL, then NEW with the mechanisms", "acct", "pw", true,
         {":srv CAP * LS :cap-notify", ":srv CAP * ACK :cap-notify", ":srv 001 Carl :hi",
          ":srv CAP Carl DEL :sasl", ":srv CAP Carl NEW :sasl=PLAIN", ":srv CAP Carl ACK :sasl",
          "AUTHENTICATE +", ":srv 903 Carl :ok"},
         {"CAP REQ :cap-notify", "NICK Carl", "USER quorvel 0 * :Quorvel Player", "CAP END",
          "CAP REQ :sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE YWNjdABhY2N0AHB3"},
         {}, false, true},
        {"back while the link's first request is unanswered: asked for after its answer",
         "acct", "pw", true,
         {":srv CAP * LS :cap-notify echo-message", ":srv CAP * NEW :sasl=PLAIN",
          ":srv CAP * ACK :cap-notify echo-message", ":srv CAP * ACK :sasl", ":srv 001 Carl :hi",
          "AUTHENTICATE +", ":srv 903 Carl :ok"},
         {"CAP REQ :echo-message cap-notify", "NICK Carl", "USER quorvel 0 * :Quorvel Player",
          "CAP END", "CAP REQ :sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE YWNjdABhY2N0AHB3"},
         {}, false, true},
        {"away again before it was asked for", "acct", "pw", true,
         {":srv CAP * LS :cap-notify", ":srv CAP * NEW :sasl", ":srv CAP * DEL :sasl",
          ":srv CAP * ACK :cap-notify", ":srv 001 Carl :hi"},
         {"CAP REQ :cap-notify", "NICK Carl", "USER quorvel 0 * :Quorvel Player", "CAP END"},
         {}, false, false},
        {"password only: no PASS while SASL is away", "", "pw", true,
         {":srv CAP * LS :cap-notify", ":srv CAP * ACK :cap-notify", ":srv 001 Carl :hi"},
         {"CAP REQ :cap-notify", "NICK Carl", "USER quorvel 0 * :Quorvel Player", "CAP END"},
         {}, false, false},
        {"a wrong password late is still a configuration error", "acct", "pw", true,
         {":srv CAP * LS :cap-notify", ":srv CAP * ACK :cap-notify", ":srv 001 Carl :hi",
          ":srv CAP Carl NEW :sasl", ":srv CAP Carl ACK :sasl", "AUTHENTICATE +",
          ":srv 904 Carl :failed"},
         {}, u"SASL login failed"_qs, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registration::Config cfg = config(c.account, c.password);
        // Set apart from the helper, since only this test plays a link that follows an earlier
        // successful login.
        cfg.saslExpected = c.expected;
        Registration r(cfg);
        // The returned CAP LS is dropped here, which is why the expected lists begin with the
        // first CAP REQ.
        r.start();
        QByteArrayList sent;
        Registration::Step step;
        for (const char* line : c.server) {
            // Only the last step is kept for the failure checks, while the lines to send are
            // gathered over all steps.
            step = r.onMessage(msg(line));
            sent += step.send;
            if (!step.failure.isEmpty())
                break;
        }
        EXPECT_TRUE(step.failure.contains(c.failure)) << step.failure.toStdString();
        EXPECT_EQ(step.failure.isEmpty(), c.failure.isEmpty());
        if (!c.failure.isEmpty())
            EXPECT_EQ(step.stop, c.stop);
        else
            EXPECT_EQ(sent, c.sentAfterStart);
        // Being registered is not being logged in: several cases get their welcome and still
        // expect false, because no 903 confirmed the credentials.
        EXPECT_EQ(r.loggedIn(), c.loggedIn);
    }
}
