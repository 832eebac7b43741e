/*
 * Exercises the IRC line parser and serializer, then the small helpers that work on their results:
 * prefix parts, nick candidates, text splitting, CTCP actions, server limits, capabilities and
 * SASL payloads. Most tests run a table of inputs through one function and compare exact bytes.
 * Parsing gives a result that has to be tested before it is dereferenced. Several tests send a
 * message through serializeMessage and parseMessage again, so the two must agree on escaping and
 * on how the last parameter is marked.
 */
#include "irc/message.h"

#include "common/textcodec.h"

#include <gtest/gtest.h>

using namespace irc;

namespace {

// Each item is read as a C string and ends at its first NUL. Texts with a NUL inside are therefore
// built with an explicit length instead of this helper.
QList<QByteArray> L(std::initializer_list<const char*> items) {
    QList<QByteArray> out;
    for (const char* i : items)
        out.append(i);
    return out;
}

struct ParseCase {
    QByteArray line;
    QByteArray prefix, command;
    // Middle parameters and the one after the colon share this list, with nothing to tell which
    // kind each was.
    QList<QByteArray> params;
};

TEST(Message, ParsesLines) {
    // Runs of blanks separate but add nothing, so "NICK  a   b  " has two parameters. After " :"
    // everything counts: "PRIVMSG #a :" has an empty second parameter, "::smile" loses only its
    // first colon, and blanks at both ends stay. Commands come out in upper case.
    const ParseCase cases[] = {
        {"PING :abc", "", "PING", L({"abc"})},
        {":n!u@h PRIVMSG #room :hello there\r\n", "n!u@h", "PRIVMSG", L({"#room", "hello there"})},
        {":srv 353 me = #room :@op +v me", "srv", "353", L({"me", "=", "#room", "@op +v me"})},
        {"privmsg #a b", "", "PRIVMSG", L({"#a", "b"})},
        {":srv CAP * LS * :sasl multi-prefix", "srv", "CAP",
         L({"*", "LS", "*", "sasl multi-prefix"})},
        {"NICK  a   b  ", "", "NICK", L({"a", "b"})},
        {"PRIVMSG #a :", "", "PRIVMSG", L({"#a", ""})},
        {"PRIVMSG #a ::smile", "", "PRIVMSG", L({"#a", ":smile"})},
        {"PRIVMSG #a :  two  blanks ", "", "PRIVMSG", L({"#a", "  two  blanks "})},
        {"@a=b :p CMD", "p", "CMD", {}},
        {"QUIT", "", "QUIT", {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const auto m = parseMessage(c.line);
        // Leaves the test on a refused line, because the checks below dereference the result.
        ASSERT_TRUE(m);
        EXPECT_EQ(m->prefix, c.prefix);
        EXPECT_EQ(m->command, c.command);
        EXPECT_EQ(m->params, c.params);
    }
}

TEST(Message, ParsesTagsWithEscapes) {
    const auto m =
        parseMessage("@time=2026-01-01T00:00:00Z;msgid=a\\:b\\sc\\\\d\\r\\n;flag;odd=x\\y\\ "
                     ":n!u@h PRIVMSG #a :hi");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tag("time"), QByteArray("2026-01-01T00:00:00Z"));
    EXPECT_EQ(m->tag("msgid"), QByteArray("a;b c\\d\r\n"));
    // A tag without a value is present and empty, which differs from the missing tag checked
    // below.
    EXPECT_EQ(m->tag("flag"), QByteArray());
    EXPECT_EQ(m->tag("odd"), QByteArray("xy"));
    EXPECT_FALSE(m->tag("missing"));
    EXPECT_EQ(m->command, "PRIVMSG");
    EXPECT_EQ(unescapeTagValue(escapeTagValue("a;b c\\d\r\n")), "a;b c\\d\r\n");
}

TEST(Message, TagValueWithNulStaysInItsTag) {
    Message m;
    // The length of 9 keeps the bytes after the NUL. The NUL comes back as a blank, and the blanks
    // travel escaped; a raw one would end the tag section and turn the rest into a command.
    m.tags = {{"msgid", QByteArray("a\0PART #a", 9)}};
    m.command = "PRIVMSG";
    m.params = {"#a", "hi"};
    const auto back = parseMessage(serializeMessage(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tag("msgid"), QByteArray("a PART #a"));
    EXPECT_EQ(back->command, "PRIVMSG");
    EXPECT_EQ(back->params, L({"#a", "hi"}));
}

// CR, LF and NUL each turn into one blank, so "x\r\nQUIT :x" keeps its length and stays one line.
// A middle parameter cannot hold a blank or start with a colon: "#a b" becomes "#a_b" and ":x"
// becomes "_:x". The last parameter gets its colon even when it is a single word.
TEST(Message, SerializesSafely) {
    const struct {
        QByteArray command;
        QList<QByteArray> params;
        QByteArray expected;
    } cases[] = {
        {"PRIVMSG", L({"#a", "hello"}), "PRIVMSG #a :hello"},
        {"PRIVMSG", L({"#a", "hello there"}), "PRIVMSG #a :hello there"},
        {"PRIVMSG", L({"#a", ""}), "PRIVMSG #a :"},
        {"PRIVMSG", L({"#a", ":)"}), "PRIVMSG #a ::)"},
        {"PRIVMSG", L({"#a", "x\r\nQUIT :x"}), "PRIVMSG #a :x  QUIT :x"},
        {"PRIVMSG", L({"#a", "\nPRIVMSG #other :x"}), "PRIVMSG #a : PRIVMSG #other :x"},
        {"PRIVMSG", QList<QByteArray>{"#a", QByteArray("nul\0byte", 8)}, "PRIVMSG #a :nul byte"},
        {"PRIVMSG", L({"#a b", "t"}), "PRIVMSG #a_b :t"},
        {"PRIVMSG", L({":x", "t"}), "PRIVMSG _:x :t"},
        {"NICK", L({"a\r\nQUIT"}), "NICK :a  QUIT"},
        {"QUIT", {}, "QUIT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        const QByteArray out = serializeMessage(c.command, c.params);
        EXPECT_EQ(out, c.expected);
        // Checked apart from the expected text, since one of these bytes would split or cut the
        // line on the wire.
        EXPECT_FALSE(out.contains('\r') || out.contains('\n') || out.contains('\0'));
    }
    Message tagged;
    // The empty flag is written without an equals sign and still has to compare equal after
    // parsing.
    tagged.tags = {{"msgid", "a b;c"}, {"flag", ""}};
    tagged.prefix = "n!u@h";
    tagged.command = "PRIVMSG";
    tagged.params = L({"#a", "hi there"});
    const QByteArray line = serializeMessage(tagged);
    EXPECT_EQ(line, "@msgid=a\\sb\\:c;flag :n!u@h PRIVMSG #a :hi there");
    const auto back = parseMessage(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tags, tagged.tags);
    EXPECT_EQ(back->params, tagged.params);
}

// The table fixes no answer for single lines: each may be refused or accepted. What is accepted
// must have a command and must pass through the helpers that take a message or its parts.
TEST(Message, MalformedInputNeverCrashes) {
    const QByteArray cases[] = {
        "",
        "\r\n",
        " ",
        "@",
        ":",
        "@ :",
        ": :",
        "@;;;= :p",
        "@a=\\",
        ":prefix",
        ":prefix ",
        "@tag",
        QByteArray(10000, 'x'),
        ":" + QByteArray(10000, 'p') + " PRIVMSG",
        "PRIVMSG " + QByteArray(10000, ' ') + ":x",
        "@" + QByteArray(10000, ';'),
        QByteArray("PRIV\0MSG #a :b\0c", 16),
        QByteArray("\0\0\0", 3),
        "PRIVMSG",
        "353",
        "\xff\xfe\x80",
    };
    for (const QByteArray& line : cases) {
        const auto m = parseMessage(line);
        if (m) {
            EXPECT_FALSE(m->command.isEmpty());
            (void)m->param(5);
            (void)serializeMessage(*m);
            (void)nickFromPrefix(m->prefix);
            (void)hostFromPrefix(m->prefix);
            (void)userFromPrefix(m->prefix);
            // A fresh object for each line, so that no line depends on what an earlier one set.
            ServerSupport support;
            support.apply(*m);
            (void)ctcpActionText(m->param(1));
        }
    }
    // Tags or a prefix alone do not make a message; without a command the line is refused.
    EXPECT_FALSE(parseMessage(""));
    EXPECT_FALSE(parseMessage("@a=b"));
    EXPECT_FALSE(parseMessage(":prefix"));
    EXPECT_FALSE(parseMessage("\r\n"));
}

TEST(Message, PrefixParts) {
    // Without "!" or "@" the whole prefix is returned as the nick, so a server name comes out of
    // nickFromPrefix too. With "nick@host" the user is empty and the host is still found.
    const struct {
        QByteArray prefix, nick, user, host;
    } cases[] = {
        {"nick!user@host.example", "nick", "user", "host.example"},
        {"nick@host", "nick", "", "host"},
        {"irc.example.org", "irc.example.org", "", ""},
        {"", "", "", ""},
        {"!@", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nickFromPrefix(c.prefix), c.nick);
        EXPECT_EQ(userFromPrefix(c.prefix), c.user);
        EXPECT_EQ(hostFromPrefix(c.prefix), c.host);
    }
    // Without a mapping argument the brackets fold like letters: "[" equals "{" and "]" equals
    // "}".
    EXPECT_TRUE(ircEquals("Nick[a]", "nick{A}"));
    EXPECT_TRUE(ircEquals("#Room", "#room"));
    EXPECT_FALSE(ircEquals("#room", "#room2"));
}

TEST(Message, NickCandidates) {
    // Each attempt adds one underscore, and maxLen counts bytes, 0 meaning no limit. "Carlsberg"
    // at attempt 3 with 9 bytes keeps 6 of its own and adds 3. When the underscores alone fill the
    // limit, as with 9 of 9, the result is empty. In the last case 2 bytes remain for the name,
    // which would end inside the two-byte letter, so only "J" is kept.
    const struct {
        QByteArray wanted;
        int attempt, maxLen;
        QByteArray nick;
    } cases[] = {
        {"Carl", 0, 0, "Carl"},           {"Carl", 2, 0, "Carl__"},
        {"Carl", 2, 9, "Carl__"},         {"Carlsberg", 1, 9, "Carlsber_"},
        {"Carlsberg", 3, 9, "Carlsb___"}, {"Carl", 9, 9, ""},
        {"J\xc3\xb6rg", 1, 3, "J_"}, // "ö" is not cut in two
    };
    for (const auto& c : cases)
        EXPECT_EQ(nickCandidate(c.wanted, c.attempt, c.maxLen), c.nick) << c.wanted.toStdString();
}

TEST(Message, SplitsUtf8AtBoundariesAndBlanks) {
    // The limit is in bytes. A cut goes after a blank where one lies late enough, and the blank
    // stays with the piece before it. Otherwise the cut moves back to a character boundary: three
    // two-byte letters with a limit of 5 give 4 and 2 bytes. An empty text gives one empty piece,
    // not an empty list.
    const struct {
        QByteArray text;
        int max;
        QList<QByteArray> pieces;
    } cases[] = {
        {"short", 10, L({"short"})},
        {"", 10, L({""})},
        {"aaaa bbbb cccc", 10, L({"aaaa bbbb ", "cccc"})},
        {"aaaaaaaaaaaaaaa", 10, L({"aaaaaaaaaa", "aaaaa"})},
        {"a bbbbbbbbbbbbbbbb", 10, L({"a bbbbbbbb", "bbbbbbbb"})}, // blank too early: cut
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 5, L({"\xc3\xa9\xc3\xa9", "\xc3\xa9"})},
        {"\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5", 6, L({"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"})},
        {"ab\xe2\x82\xac", 4, L({"ab", "\xe2\x82\xac"})},
        {"\x80\x80\x80\x80\x80\x80", 4, L({"\x80\x80\x80\x80", "\x80\x80"})}, // not UTF-8: bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(splitUtf8(c.text, c.max), c.pieces);
    }
    // A long mixed text: nothing lost, every piece within bounds and valid UTF-8.
    QByteArray text;
    // Mixes words that end in a blank with seven-byte runs of a four-byte and a three-byte
    // character, so cuts fall at many different offsets.
    for (int i = 0; i < 300; ++i)
        text += (i % 7 ? "wörd " : "\xf0\x9f\x8e\xb5\xe2\x82\xac");
    // 4 is the smallest limit that can hold the longest UTF-8 character whole.
    for (int max : {4, 5, 17, 100, 437}) {
        const QList<QByteArray> pieces = splitUtf8(text, max);
        EXPECT_EQ(pieces.join(), text);
        for (const QByteArray& p : pieces) {
            EXPECT_LE(p.size(), max);
            EXPECT_TRUE(common::isValidUtf8(p));
        }
    }
}

TEST(Message, CtcpAction) {
    // The literal is split because a hex escape takes in all hex digits after it, and the "A" of
    // ACTION is one. The closing \x01 may be missing, and an ACTION without text gives an empty
    // text rather than none.
    EXPECT_EQ(ctcpActionText("\x01"
                             "ACTION waves\x01"),
              QByteArray("waves"));
    EXPECT_EQ(ctcpActionText("\x01"
                             "ACTION waves"),
              QByteArray("waves"));
    EXPECT_EQ(ctcpActionText("\x01"
                             "ACTION\x01"),
              QByteArray(""));
    EXPECT_FALSE(ctcpActionText("\x01"
                                "ACTIONS x\x01"));
    EXPECT_FALSE(ctcpActionText("\x01VERSION\x01"));
    EXPECT_FALSE(ctcpActionText("ACTION x"));
    // A \x01 inside the text becomes a blank, as it would end the action early.
    EXPECT_EQ(makeCtcpAction("a\x01"
                             "b"),
              "\x01"
              "ACTION a b\x01");
}

TEST(Message, ServerSupport) {
    ServerSupport s;
    // Holds before any 005 has been applied, thanks to the default prefix characters "@+".
    EXPECT_EQ(s.stripMemberPrefix("@+op"), "op");
    const auto m = parseMessage(":srv 005 me PREFIX=(qaohv)~&@%+ CHANTYPES=#& LINELEN=1024 "
                                "NICKLEN=30 OTHER :are supported by this server");
    ASSERT_TRUE(m);
    s.apply(*m);
    EXPECT_EQ(s.prefixModes, "qaohv");
    EXPECT_EQ(s.prefixChars, "~&@%+");
    EXPECT_EQ(s.chanTypes, "#&");
    EXPECT_EQ(s.lineLen, 1024);
    EXPECT_EQ(s.nickLen, 30);
    // All leading prefix characters go, not just the first; servers may send several for one
    // member.
    EXPECT_EQ(s.stripMemberPrefix("~@%+nick"), "nick");
    EXPECT_EQ(s.stripMemberPrefix("+"), "");
    // A value that is no number or is negative sets the limit to 0 instead of keeping the old one,
    // and -PREFIX brings the default characters back.
    s.apply(*parseMessage(":srv 005 me LINELEN=x NICKLEN=-3 -PREFIX :are supported"));
    EXPECT_EQ(s.lineLen, 0);
    EXPECT_EQ(s.nickLen, 0);
    EXPECT_EQ(s.prefixChars, "@+");
    s.apply(*parseMessage(":srv 005 me LINELEN=600 :are supported"));
    s.apply(*parseMessage(":srv 005")); // too short: changes nothing
    EXPECT_EQ(s.lineLen, 600);
    EXPECT_EQ(s.prefixChars, "@+");
}

TEST(Message, CapNegotiationPieces) {
    // The double blank adds no empty entry, so four capabilities are counted.
    const auto offered = parseCapList("multi-prefix  sasl=PLAIN,EXTERNAL echo-message away-notify");
    ASSERT_EQ(offered.size(), 4);
    EXPECT_EQ(offered[1], (std::pair<QByteArray, QByteArray>{"sasl", "PLAIN,EXTERNAL"}));
    // The order is that of capsToRequest, not of the offer, and away-notify is left out. sasl is
    // asked for only when the second argument is true and PLAIN is among the listed mechanisms, or
    // when none are listed.
    EXPECT_EQ(capsToRequest(offered, true), L({"sasl", "echo-message", "multi-prefix"}));
    EXPECT_EQ(capsToRequest(offered, false), L({"echo-message", "multi-prefix"}));
    EXPECT_EQ(capsToRequest(parseCapList("sasl=EXTERNAL message-tags"), true), L({"message-tags"}));
    EXPECT_EQ(capsToRequest(parseCapList("sasl"), true), L({"sasl"}));
    EXPECT_TRUE(capsToRequest({}, true).isEmpty());
    // What a bouncer offers: history needs server-time and batch, never its own playback cap.
    EXPECT_EQ(capsToRequest(parseCapList("batch server-time znc.in/playback echo-message"), false),
              L({"echo-message", "server-time", "batch"}));
}

TEST(Message, ValidNicks) {
    // Bytes outside ASCII are accepted. A digit or "-" is refused only at the start: "a-b" passes,
    // "-x" does not.
    for (const char* good : {"Carl", "carl_", "[bot]", "a-b", "\\o/", "Zo\xc3\xab"})
        EXPECT_TRUE(isValidNick(good)) << good;
    for (const char* bad : {"", "bob!x", "a b", "1abc", "-x", "#room", "a@b", "a,b", ":x", "*"})
        EXPECT_FALSE(isValidNick(bad)) << bad;
}

TEST(Message, SaslPlainPayloads) {
    const auto one = saslPlainPayloads("acct", "pw");
    // The raw form is the account, NUL, the account again, NUL and the password: 12 bytes here, so
    // 16 base64 characters without padding.
    EXPECT_EQ(one, L({"YWNjdABhY2N0AHB3"}));
    // 300 raw bytes make exactly 400 base64 bytes: a "+" must follow.
    const QByteArray pw300(300 - 10, 'p');
    const auto exact = saslPlainPayloads("acct", pw300);
    ASSERT_EQ(exact.size(), 2);
    EXPECT_EQ(exact[0].size(), 400);
    EXPECT_EQ(exact[1], "+");
    const auto longer = saslPlainPayloads("acct", QByteArray(700, 'q'));
    // 710 raw bytes make 948 base64 characters, sent as 400, 400 and 148. The short last piece
    // marks the end by itself, so no "+" follows.
    ASSERT_EQ(longer.size(), 3);
    EXPECT_EQ(longer[0].size(), 400);
    EXPECT_EQ(longer[1].size(), 400);
    EXPECT_EQ(QByteArray::fromBase64(longer[0] + longer[1] + longer[2]),
              QByteArray("acct\0acct\0", 10) + QByteArray(700, 'q'));
}

// A text of exactly the budget, relayed by the server with our full prefix, fills the line
// to the last byte, CR LF included.
TEST(Message, PrivmsgBudgetFillsTheRelayedLineExactly) {
    const struct {
        int lineLen;
        QByteArray nick, user, host, channel;
    } cases[] = {
        {512, "Carl", "~quorvel", "client.example", "#room"},
        {512, "Carlotta_", "~quorvel12", QByteArray(63, 'h'), "#" + QByteArray(19, 'c')},
        {1024, "Carl", "~quorvel", "client.example", "#room"},
    };
    for (const auto& c : cases) {
        // In the first case the prefix takes 29 bytes with its colon, " PRIVMSG " 9, the channel
        // 5, " :" 2 and CR LF 2. That is 47, which leaves 465 of 512 for the text.
        const int budget = privmsgTextBudget(c.lineLen, int(c.nick.size()), int(c.user.size()),
                                             int(c.host.size()), int(c.channel.size()));
        Message relayed;
        relayed.prefix = c.nick + '!' + c.user + '@' + c.host;
        relayed.command = "PRIVMSG";
        relayed.params = {c.channel, QByteArray(budget, 'x')};
        // The 2 stands for CR LF, which serializeMessage does not write. Equality catches a budget
        // one byte too small as well as one too large.
        EXPECT_EQ(serializeMessage(relayed).size() + 2, c.lineLen) << c.nick.constData();
    }
}

} // namespace
