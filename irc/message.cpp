/*
 * Turns received bytes into Message values and Message values back into lines, with helpers for
 * prefixes, nicks, CTCP, capabilities and SASL. parseMessage() moves one index through the line,
 * so tags, prefix, command and parameters have to be read in that order; serializeMessage()
 * rewrites what would upset that order when read back. ServerSupport holds state: successive
 * apply() calls update it, and stripMemberPrefix() reads the prefix characters they left. The
 * other functions work from their arguments alone.
 */
#include "irc/message.h"

#include "common/textcodec.h"

#include <algorithm>
#include <cmath>

namespace irc {

namespace {

bool isBlank(char c) {
    return c == ' ';
}

QByteArray cleanParam(QByteArray p) {
    return common::blankLineBreaks(std::move(p));
}

} // namespace

std::optional<QByteArray> Message::tag(QByteArrayView name) const {
    for (const auto& [key, value] : tags)
        if (key == name)
            return value;
    return std::nullopt;
}

std::optional<Message> parseMessage(QByteArrayView line) {
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    Message m;
    qsizetype i = 0;
    const qsizetype n = line.size();
    auto skipBlanks = [&] {
        while (i < n && isBlank(line[i]))
            ++i;
    };
    // Returns a view into line, empty when i already stands on a blank or at the end, and leaves i
    // on the blank after the word.
    auto word = [&] {
        const qsizetype start = i;
        while (i < n && !isBlank(line[i]))
            ++i;
        return line.sliced(start, i - start);
    };
    skipBlanks();
    if (i < n && line[i] == '@') {
        ++i;
        const QByteArrayView tags = word();
        for (QByteArrayView item : QByteArray::fromRawData(tags.data(), tags.size()).split(';')) {
            if (item.isEmpty())
                continue;
            // A tag without '=' and one with nothing after it both get an empty value; tag() still
            // tells them from a missing tag, for which it returns nullopt.
            const qsizetype eq = item.indexOf('=');
            if (eq < 0)
                m.tags.append({item.toByteArray(), QByteArray()});
            else
                m.tags.append(
                    {item.first(eq).toByteArray(), unescapeTagValue(item.sliced(eq + 1))});
        }
        skipBlanks();
    }
    if (i < n && line[i] == ':') {
        ++i;
        m.prefix = word().toByteArray();
        skipBlanks();
    }
    m.command = word().toByteArray().toUpper();
    if (m.command.isEmpty())
        return std::nullopt;
    for (;;) {
        skipBlanks();
        if (i >= n)
            break;
        // Only a ':' that starts a parameter makes it trailing: "PRIVMSG #c :a :b" gives "#c" and
        // "a :b". A lone ':' gives one empty parameter.
        if (line[i] == ':') {
            m.params.append(line.sliced(i + 1).toByteArray());
            break;
        }
        m.params.append(word().toByteArray());
    }
    return m;
}

QByteArray serializeMessage(const Message& message) {
    QByteArray out;
    if (!message.tags.isEmpty()) {
        out += '@';
        for (qsizetype t = 0; t < message.tags.size(); ++t) {
            if (t)
                out += ';';
            // Keys have no escaped form as values do, so the characters that separate tags, keys
            // and values become '_'. A key "a;b" would otherwise be read back as two tags.
            QByteArray key = cleanParam(message.tags[t].first);
            key.replace(' ', '_').replace(';', '_').replace('=', '_');
            out += key;
            if (!message.tags[t].second.isEmpty())
                out += '=' + escapeTagValue(message.tags[t].second);
        }
        out += ' ';
    }
    if (!message.prefix.isEmpty())
        out += ':' + cleanParam(message.prefix).replace(' ', '_') + ' ';
    out += cleanParam(message.command).replace(' ', '_');
    for (qsizetype p = 0; p < message.params.size(); ++p) {
        QByteArray param = cleanParam(message.params[p]);
        const bool last = p == message.params.size() - 1;
        // A text after a target is always written as trailing, as clients usually do.
        if (last && (p > 0 || param.isEmpty() || param.contains(' ') || param.startsWith(':'))) {
            out += " :" + param;
        } else {
            // A bare parameter can neither be empty nor begin with ':': an empty one would vanish
            // between the blanks and shift the later ones, and a ':' would swallow the rest of the
            // line. So an empty one goes out as "_" and ":x" as "_:x".
            param.replace(' ', '_');
            if (param.isEmpty() || param.startsWith(':'))
                param.prepend('_');
            out += ' ' + param;
        }
    }
    return out;
}

QByteArray serializeMessage(const QByteArray& command, const QList<QByteArray>& params) {
    Message m;
    m.command = command;
    m.params = params;
    return serializeMessage(m);
}

QByteArray escapeTagValue(QByteArrayView value) {
    QByteArray out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case ';':
            out += "\\:";
            break;
        case ' ':
            out += "\\s";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\0': // a blank, escaped: a bare one would end the tags
            out += "\\s";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray unescapeTagValue(QByteArrayView value) {
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // Steps onto the escaped character, so that the second of two backslashes does not begin
        // an escape of its own: a\\s gives a\s, not a backslash and a blank.
        if (++i >= value.size())
            break; // a lone trailing backslash is dropped
        switch (value[i]) {
        case ':':
            out += ';';
            break;
        case 's':
            out += ' ';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        default:
            out += value[i]; // "\\" and any other escaped character stand for themselves
        }
    }
    return out;
}

QByteArray nickFromPrefix(QByteArrayView prefix) {
    qsizetype end = prefix.indexOf('!');
    if (end < 0)
        end = prefix.indexOf('@');
    return (end < 0 ? prefix : prefix.first(end)).toByteArray();
}

QByteArray userFromPrefix(QByteArrayView prefix) {
    const qsizetype bang = prefix.indexOf('!');
    if (bang < 0)
        return {};
    // The search starts at '!', so an '@' before it cannot make the length negative. Without any
    // '@', "nick!user" still gives "user".
    qsizetype at = prefix.indexOf('@', bang);
    if (at < 0)
        at = prefix.size();
    return prefix.sliced(bang + 1, at - bang - 1).toByteArray();
}

QByteArray hostFromPrefix(QByteArrayView prefix) {
    const qsizetype at = prefix.indexOf('@');
    return at < 0 ? QByteArray() : prefix.sliced(at + 1).toByteArray();
}

QByteArray nickCandidate(const QByteArray& wanted, int attempt, int maxLen) {
    attempt = std::max(attempt, 0);
    qsizetype keep = wanted.size();
    // With wanted "quorum", attempt 2 and maxLen 7, 6 + 2 is over 7, so 5 bytes are kept and the
    // result is "quoru__". A wanted nick too long by itself is cut even at attempt 0.
    if (maxLen > 0 && keep + attempt > maxLen) {
        keep = common::utf8CutPoint(wanted, maxLen - attempt); // not inside a character
        if (keep < 1)
            return {};
    }
    return wanted.left(keep) + QByteArray(attempt, '_');
}

QList<QByteArray> splitUtf8(const QByteArray& text, int maxBytes) {
    // A UTF-8 character takes up to 4 bytes, so a smaller limit might not hold even one.
    maxBytes = std::max(maxBytes, 4);
    QList<QByteArray> pieces;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (n - pos > maxBytes) {
        qsizetype end = common::utf8CutPoint(text, pos + maxBytes, pos);
        if (end == pos) { // no lead byte within reach (invalid UTF-8): cut by bytes
            end = pos + maxBytes;
        } else {
            // Looks back for a blank, but not so far that the piece falls under half the limit.
            // With maxBytes 10, "hello wonderful" is first cut at 10, then at 6, giving "hello "
            // and "wonderful". The blank stays with the first piece, so that joining restores the
            // text.
            for (qsizetype b = end - 1; b - pos + 1 >= maxBytes / 2; --b) {
                if (text[b] == ' ') {
                    end = b + 1;
                    break;
                }
            }
        }
        pieces.append(text.mid(pos, end - pos));
        pos = end;
    }
    if (pos < n || pieces.isEmpty())
        pieces.append(text.mid(pos));
    return pieces;
}

std::optional<QByteArray> ctcpActionText(QByteArrayView text) {
    // The literal is split because A and C are hex digits: in one piece, they would be read as
    // part of the \x01 escape.
    static constexpr QByteArrayView head = "\x01"
                                           "ACTION";
    if (!text.startsWith(head))
        return std::nullopt;
    QByteArrayView rest = text.sliced(head.size());
    if (!rest.isEmpty() && rest.front() != ' ' && rest.front() != '\x01')
        return std::nullopt; // e.g. "\x01ACTIONS"
    if (rest.startsWith(' '))
        rest = rest.sliced(1);
    if (rest.endsWith('\x01'))
        rest.chop(1);
    return rest.toByteArray();
}

QByteArray makeCtcpAction(QByteArrayView text) {
    QByteArray body = text.toByteArray();
    // The closing \x01 marks the end of the action, so one inside the text would end it early.
    body.replace('\x01', ' ');
    return "\x01"
           "ACTION " +
           body + "\x01";
}

void ServerSupport::apply(const Message& isupport) {
    // params: our nick, tokens …, and a trailing "are supported by this server".
    for (qsizetype p = 1; p + 1 < isupport.params.size(); ++p) {
        const QByteArray& token = isupport.params[p];
        const qsizetype eq = token.indexOf('=');
        const QByteArray key = (eq < 0 ? token : token.left(eq)).toUpper();
        const QByteArray value = eq < 0 ? QByteArray() : token.mid(eq + 1);
        if (key == "PREFIX") {
            // "(ov)@+" has its ')' at 3, so modes is "ov" and chars is "@+". The two are paired by
            // position: where their lengths differ or the brackets are malformed, the earlier
            // values stay. An empty value clears both, for a server without member prefixes.
            const qsizetype close = value.indexOf(')');
            if (value.startsWith('(') && close > 0) {
                const QByteArray modes = value.mid(1, close - 1);
                const QByteArray chars = value.mid(close + 1);
                if (modes.size() == chars.size()) {
                    prefixModes = modes;
                    prefixChars = chars;
                }
            } else if (value.isEmpty()) {
                prefixModes.clear();
                prefixChars.clear();
            }
        } else if (key == "-PREFIX") {
            prefixModes = ServerSupport().prefixModes;
            prefixChars = ServerSupport().prefixChars;
        } else if (key == "CHANTYPES") {
            chanTypes = value;
        } else if (key == "LINELEN") {
            bool ok = false;
            const int v = value.toInt(&ok);
            // A value that is no number, does not fit an int or is not positive counts as not
            // advertised.
            lineLen = ok && v > 0 ? v : 0;
        } else if (key == "-LINELEN") {
            lineLen = 0;
        } else if (key == "CASEMAPPING") {
            caseMapping = caseMappingNamed(value).value_or(CaseMapping::Ascii);
        } else if (key == "-CASEMAPPING") {
            caseMapping = CaseMapping::Rfc1459;
        } else if (key == "NICKLEN") {
            bool ok = false;
            const int v = value.toInt(&ok);
            nickLen = ok && v > 0 ? v : 0;
        }
    }
}

QByteArray ServerSupport::stripMemberPrefix(QByteArrayView name) const {
    // The usual prefix characters count too, even when PREFIX leaves them out.
    qsizetype i = 0;
    while (i < name.size() &&
           (prefixChars.contains(name[i]) || QByteArrayView("~&@%+").contains(name[i])))
        ++i;
    return name.sliced(i).toByteArray();
}

QList<std::pair<QByteArray, QByteArray>> parseCapList(QByteArrayView list) {
    QList<std::pair<QByteArray, QByteArray>> caps;
    for (const QByteArray& item : list.toByteArray().split(' ')) {
        if (item.isEmpty())
            continue;
        const qsizetype eq = item.indexOf('=');
        if (eq < 0)
            caps.append({item, QByteArray()});
        else
            caps.append({item.left(eq), item.mid(eq + 1)});
    }
    return caps;
}

QList<QByteArray> capsToRequest(const QList<std::pair<QByteArray, QByteArray>>& offered,
                                bool wantSasl) {
    QList<QByteArray> request;
    for (const char* wanted : {"sasl", "echo-message", "multi-prefix", "message-tags",
                               "server-time", "batch", "cap-notify"}) {
        for (const auto& [name, value] : offered) {
            if (name != wanted)
                continue;
            if (name == "sasl") {
                // An empty value names no mechanisms, so PLAIN is taken as possible; a list has to
                // contain it. "sasl=EXTERNAL" is passed over.
                const bool plain = value.isEmpty() || value.split(',').contains("PLAIN");
                if (!wantSasl || !plain)
                    continue;
            }
            request.append(name);
            break;
        }
    }
    return request;
}

QList<QByteArray> saslPlainPayloads(const QByteArray& account, const QByteArray& password) {
    const QByteArray encoded = (account + '\0' + account + '\0' + password).toBase64();
    QList<QByteArray> out;
    for (qsizetype i = 0; i < encoded.size(); i += 400)
        out.append(encoded.mid(i, 400));
    // A piece shorter than 400 bytes tells the server that the payload is over. 300 raw bytes
    // encode to exactly 400, so "+" follows as an empty last piece; 303 encode to 404, sent as 400
    // and 4.
    if (out.isEmpty() || out.last().size() == 400)
        out.append("+");
    return out;
}

bool isValidNick(QByteArrayView nick) {
    if (nick.isEmpty() || nick.size() > 64)
        return false;
    const char first = nick.front();
    if ((first >= '0' && first <= '9') || QByteArrayView("-#&$:").contains(first))
        return false;
    // The casts matter where char is signed: UTF-8 bytes from 0x80 up would be negative and count
    // as control characters. As uchar they pass, so nicks beyond ASCII are allowed.
    for (const char c : nick)
        if (uchar(c) <= ' ' || uchar(c) == 0x7f || QByteArrayView(",*?!@:").contains(c))
            return false;
    return true;
}

int privmsgTextBudget(int lineLen, int nickBytes, int userBytes, int hostBytes, int channelBytes) {
    // ":" nick "!" user "@" host " PRIVMSG " channel " :" text "\r\n"
    const int fixed = 1 + nickBytes + 1 + userBytes + 1 + hostBytes + 9 + channelBytes + 2 + 2;
    // With lineLen 512, nick 5, user 6, host 20 and channel 8 bytes, fixed is 55 and 457 remain.
    // The result is not clamped: long names can bring it to zero or below, which the caller has to
    // expect.
    return lineLen - fixed;
}

} // namespace irc
