/*
 * Turns an IRC URL into a ServerAddress and back. The parser works from left to right: the scheme
 * sets TLS and the default port, the first slash parts the host from the channel, and an explicit
 * port replaces the default. The channel is decoded before it is checked, so an escaped character
 * meets the same rules as a plain one. Each refusal goes through fail(), which stores the reason
 * if the caller gave a place for it.
 */
#include "irc/serveraddress.h"

namespace irc {

namespace {

std::optional<ServerAddress> fail(QString* error, const QString& why) {
    if (error)
        *error = why;
    return std::nullopt;
}

int hexValue(QChar c) {
    if (c >= u'0' && c <= u'9')
        return c.unicode() - '0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - 'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - 'A' + 10;
    return -1;
}

// "%23room" -> "#room"; a '%' not followed by two hex digits is malformed.
std::optional<QString> percentDecode(const QString& text) {
    QByteArray bytes;
    // Decoding works on bytes, so that an escaped character of several bytes comes together again:
    // "%C3%A9" gives two bytes that fromUtf8 reads as one letter.
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes += utf8[i];
            continue;
        }
        // Both digits must exist: in "a%2" the '%' is at 1 and the size is 3, so 1 + 2 is already
        // past the end.
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int hi = hexValue(QChar(utf8[i + 1])), lo = hexValue(QChar(utf8[i + 2]));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes += char(hi * 16 + lo);
        i += 2;
    }
    return QString::fromUtf8(bytes);
}

bool badChannelChar(QChar c) {
    // Blank and comma separate parameters and channels in IRC commands, so a name holding one
    // would be read as something else.
    return c.unicode() < 0x20 || c.unicode() == 0x7F || c == u' ' || c == u',' || c == u':' ||
           (c.unicode() >= 0x80 && c.unicode() < 0xA0);
}

bool badHostChar(QChar c) {
    return c.unicode() <= 0x20 || c.unicode() == 0x7F || c == u'/' || c == u'@' || c == u'?' ||
           c == u'#' || c == u'%' || c == u',' || c == u'\\';
}

} // namespace

QString ServerAddress::toUrl() const {
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    QString hostPart = host.contains(u':') ? u'[' + host + u']' : host;
    QString name = channel;
    // '%' must be replaced first; done last, it would turn the "%23" made from '#' into "%2523".
    name.replace(u"%"_qs, u"%25"_qs).replace(u"#"_qs, u"%23"_qs).replace(u"/"_qs, u"%2F"_qs);
    return QStringLiteral("%1://%2:%3/%4")
        .arg(tls ? u"ircs"_qs : u"irc"_qs, hostPart, QString::number(port), name);
}

std::optional<ServerAddress> parseServerAddress(const QString& url, QString* error) {
    ServerAddress address;
    const QString text = url.trimmed();
    const qsizetype schemeEnd = text.indexOf(u"://");
    if (schemeEnd < 0)
        return fail(error, QStringLiteral("not an IRC address (irc://HOST[:PORT]/CHANNEL)"));
    const QString scheme = text.left(schemeEnd).toLower();
    if (scheme == u"irc") {
        address.tls = false;
        address.port = 6667;
    } else if (scheme == u"ircs") {
        address.tls = true;
        address.port = 6697;
    } else {
        return fail(error, QStringLiteral("unknown scheme \"%1\" (use irc:// or ircs://)")
                               .arg(text.left(schemeEnd)));
    }
    const QString rest = text.mid(schemeEnd + 3);
    const qsizetype slash = rest.indexOf(u'/');
    const QString hostPort = slash < 0 ? rest : rest.left(slash);
    const QString channelPart = slash < 0 ? QString() : rest.mid(slash + 1);

    QString portText;
    bool hasPort = false;
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0)
            return fail(error, QStringLiteral("malformed IPv6 address"));
        address.host = hostPort.mid(1, close - 1);
        const QString after = hostPort.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return fail(error, QStringLiteral("malformed host"));
            hasPort = true;
            portText = after.mid(1);
        }
        // hexValue() serves here as a test for hex digits; a zone suffix such as "%eth0" is
        // refused.
        for (QChar c : address.host)
            if (!(hexValue(c) >= 0 || c == u':' || c == u'.'))
                return fail(error, QStringLiteral("malformed IPv6 address"));
    } else {
        // Splitting at the last colon leaves the others in the host: "::1:6667" gives the host
        // "::1", which the check below refuses with a hint to use brackets.
        const qsizetype colon = hostPort.lastIndexOf(u':');
        if (colon >= 0) {
            hasPort = true;
            portText = hostPort.mid(colon + 1);
            address.host = hostPort.left(colon);
        } else {
            address.host = hostPort;
        }
        if (address.host.contains(u':'))
            return fail(error, QStringLiteral("malformed host (write IPv6 addresses in [ ])"));
        for (QChar c : address.host)
            if (badHostChar(c))
                return fail(error, QStringLiteral("malformed host"));
    }
    if (address.host.isEmpty())
        return fail(error, QStringLiteral("no host in the address"));
    if (hasPort) {
        // A colon with nothing after it is an error, not the default port. Signs and blanks are
        // refused too, and five digits at most keep toInt() from overflowing; a bad text becomes 0
        // and fails the range check.
        bool ok = portText.size() <= 5 && !portText.isEmpty();
        for (QChar c : portText)
            ok = ok && c >= u'0' && c <= u'9';
        const int port = ok ? portText.toInt() : 0;
        if (port < 1 || port > 65535)
            return fail(error, QStringLiteral("bad port \"%1\"").arg(portText));
        address.port = quint16(port);
    }

    const std::optional<QString> decoded = percentDecode(channelPart);
    if (!decoded)
        return fail(error, QStringLiteral("malformed channel name"));
    QString channel = *decoded;
    // "room" and "%23room" both end as "#room", while an empty channel part becomes a lone "#",
    // which the length check refuses.
    if (!channel.startsWith(u'#'))
        channel.prepend(u'#');
    if (channel.size() < 2)
        return fail(error, QStringLiteral("no channel in the address (irc://HOST[:PORT]/CHANNEL)"));
    for (QChar c : channel)
        if (badChannelChar(c))
            return fail(error, QStringLiteral("the channel name holds a blank, comma, colon or "
                                              "control character"));
    address.channel = channel;
    return address;
}

} // namespace irc
