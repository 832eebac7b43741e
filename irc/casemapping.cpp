/*
 * Reads a server's case mapping name into an enum value, then folds or compares names under that
 * mapping one byte at a time.
 */
#include "irc/casemapping.h"

namespace irc {

std::optional<CaseMapping> caseMappingNamed(QByteArrayView name) {
    const QByteArray lower = name.toByteArray().toLower();
    if (lower == "ascii")
        return CaseMapping::Ascii;
    if (lower == "rfc1459")
        return CaseMapping::Rfc1459;
    if (lower == "strict-rfc1459")
        return CaseMapping::StrictRfc1459;
    // No default here: the caller decides what an unknown name means.
    return std::nullopt;
}

QByteArray ircLower(QByteArrayView text, CaseMapping mapping) {
    QByteArray out = text.toByteArray();
    if (mapping == CaseMapping::Ascii) {
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return out;
    }
    // The one difference between the two RFC mappings: "A[~" folds to "a{^" with Rfc1459, to "a{~"
    // with StrictRfc1459.
    const bool tilde = mapping == CaseMapping::Rfc1459;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        else if (c == '[')
            c = '{';
        else if (c == ']')
            c = '}';
        else if (c == '\\')
            c = '|';
        else if (c == '~' && tilde)
            c = '^';
    }
    return out;
}

bool ircEquals(QByteArrayView a, QByteArrayView b, CaseMapping mapping) {
    // Folding keeps the length, so differing sizes settle it without making two folded copies.
    return a.size() == b.size() && ircLower(a, mapping) == ircLower(b, mapping);
}

} // namespace irc
