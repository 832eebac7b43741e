#pragma once

// IRC lines as bytes: parsing, serializing and the small text rules around them.
// Pure functions; nothing here touches a socket.

#include "irc/casemapping.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace irc {

struct Message {
    QList<std::pair<QByteArray, QByteArray>> tags; // IRCv3 tags, values unescaped
    QByteArray prefix;                             // without its ':'; empty when absent
    QByteArray command;                            // upper case, e.g. "PRIVMSG", "001"
    QList<QByteArray> params;                      // the trailing one included, without ':'

    // The parameter at `index`, or an empty array when there are fewer.
    QByteArray param(qsizetype index) const { return params.value(index); }
    std::optional<QByteArray> tag(QByteArrayView name) const;
};

// Reads one line (CR/LF at its end allowed). Nothing for a line without a command.
std::optional<Message> parseMessage(QByteArrayView line);
// Writes a message without CR LF. The last parameter becomes trailing when it must or when
// it follows another one;
// CR, LF and NUL anywhere become blanks, and blanks in middle parameters become '_',
// so that no field can end the line or shift the parameters.
QByteArray serializeMessage(const Message& message);
// Shorthand: a command with parameters and no tags or prefix.
QByteArray serializeMessage(const QByteArray& command, const QList<QByteArray>& params = {});

QByteArray escapeTagValue(QByteArrayView value);
QByteArray unescapeTagValue(QByteArrayView value);

// "nick!user@host" -> "nick"; a server name stays as it is.
QByteArray nickFromPrefix(QByteArrayView prefix);
// "nick!user@host" -> "user" and "host"; empty when the prefix has none.
QByteArray userFromPrefix(QByteArrayView prefix);
QByteArray hostFromPrefix(QByteArrayView prefix);

// The nick to try after `attempt` refusals: `wanted` with that many "_" added, `wanted` cut
// short so that it fits `maxLen` bytes (0: no limit). Empty when nothing fits.
QByteArray nickCandidate(const QByteArray& wanted, int attempt, int maxLen);

// A nick a server may give: not empty, no blank, control character or any of ",*?!@:",
// and not starting with a digit, "-", "#", "&", "$" or ":".
bool isValidNick(QByteArrayView nick);

// Cuts UTF-8 `text` into pieces of at most `maxBytes` bytes (at least 4 are assumed),
// only at character boundaries and, where the piece would not get shorter than half,
// just after a blank. The pieces joined give `text` again.
QList<QByteArray> splitUtf8(const QByteArray& text, int maxBytes);

// CTCP ACTION: "\x01ACTION text\x01" (the closing \x01 may be missing).
std::optional<QByteArray> ctcpActionText(QByteArrayView text);
QByteArray makeCtcpAction(QByteArrayView text);
// Any CTCP (text beginning with \x01).
inline bool isCtcp(QByteArrayView text) {
    return text.startsWith('\x01');
}

// What the server says of itself in 005 (RPL_ISUPPORT).
struct ServerSupport {
    QByteArray prefixModes = "ov";
    QByteArray prefixChars = "@+";
    QByteArray chanTypes = "#&";
    int lineLen = 0; // LINELEN; 0: not advertised
    int nickLen = 0; // NICKLEN; 0: not advertised
    // CASEMAPPING; one we do not know folds ASCII letters only, so that no stranger's
    // nick folds into ours.
    CaseMapping caseMapping = CaseMapping::Rfc1459;

    // Takes the tokens of one 005 message (params between our nick and the trailing text).
    void apply(const Message& isupport);
    // "@+nick" -> "nick": every leading prefix character dropped (multi-prefix).
    QByteArray stripMemberPrefix(QByteArrayView name) const;
};

// CAP LS values: "sasl=PLAIN,EXTERNAL multi-prefix" -> names with their values.
QList<std::pair<QByteArray, QByteArray>> parseCapList(QByteArrayView list);
// What to ask for out of what the server offers. `sasl` only when wanted and PLAIN can be used.
QList<QByteArray> capsToRequest(const QList<std::pair<QByteArray, QByteArray>>& offered,
                                bool wantSasl);

// AUTHENTICATE payloads for SASL PLAIN: base64 of "authzid\0authcid\0password" in pieces of
// 400 bytes; a final "+" when the last piece is exactly 400 bytes long (or nothing is sent).
QList<QByteArray> saslPlainPayloads(const QByteArray& account, const QByteArray& password);

// Bytes left for the text of "PRIVMSG channel :text" when the server relays it with our
// full prefix ":nick!user@host " within `lineLen` bytes including CR LF. Tags do not count.
int privmsgTextBudget(int lineLen, int nickBytes, int userBytes, int hostBytes, int channelBytes);

} // namespace irc
