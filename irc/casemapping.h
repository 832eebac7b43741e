#pragma once

// How a server folds the case of nicks and channel names (005 CASEMAPPING). Two names are
// the same name only as the server folds them: folding more than the server does makes a
// stranger's nick ours ("Carl{" for "Carl[" where the server folds ASCII letters only).

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace irc {

enum class CaseMapping {
    Ascii,         // A-Z only
    Rfc1459,       // A-Z, and []\~ as the upper case of {}|^; what a server means until told
    StrictRfc1459, // A-Z, and []\ as the upper case of {}|
};

// The mapping a CASEMAPPING value names; nothing for one not known here.
std::optional<CaseMapping> caseMappingNamed(QByteArrayView name);

// Folded to lower case byte by byte; bytes outside the mapping stay as they are.
QByteArray ircLower(QByteArrayView text, CaseMapping mapping = CaseMapping::Rfc1459);
bool ircEquals(QByteArrayView a, QByteArrayView b, CaseMapping mapping = CaseMapping::Rfc1459);

} // namespace irc
