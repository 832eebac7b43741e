#include "library/namecollation.h"

#include "library/namecollator.h"

#include <QString>

namespace library {

namespace {

struct AsciiRank {
    unsigned char primary;  // 0: the character is ignored
    unsigned char tertiary; // inside its primary group
};

#include "asciiorder.inc"

} // namespace

NameCollation::~NameCollation() {
    if (collator_)
        ucol_close(collator_);
}

std::string NameCollation::key(const std::string& utf8) {
    if (!opened_) {
        opened_ = true;
        collator_ = OpenNameCollator();
    }
    if (!collator_)
        return {};
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    const auto* chars = reinterpret_cast<const UChar*>(text.utf16());
    std::string key(64, '\0');
    int32_t length = ucol_getSortKey(collator_, chars, int32_t(text.size()),
                                     reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
    if (length > int32_t(key.size())) {
        key.resize(std::size_t(length));
        length = ucol_getSortKey(collator_, chars, int32_t(text.size()),
                                 reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
    }
    key.resize(length > 0 ? std::size_t(length) - 1 : 0); // without its closing zero
    return key;
}

// The groups' ranks, a 1 (below every group's rank), then the ranks inside the groups. Names
// whose groups differ order by them, a name before the longer ones it begins; names of the
// same groups have as many ranks inside them, and order by those: the capital first. (A byte
// beyond ASCII, which callers never pass, counts as its low seven bits.)
std::string AsciiNameKey(std::string_view ascii) {
    std::string key;
    key.reserve(2 * ascii.size() + 1);
    for (const char c : ascii)
        if (const unsigned char p = kAsciiRanks[static_cast<unsigned char>(c) & 0x7f].primary)
            key += char(p);
    key += '\1';
    for (const char c : ascii) {
        const AsciiRank& r = kAsciiRanks[static_cast<unsigned char>(c) & 0x7f];
        if (r.primary)
            key += char(r.tertiary);
    }
    return key;
}

} // namespace library
