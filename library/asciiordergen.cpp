// Writes the song list's order of the ASCII characters, drawn from the collator the list uses
// for every other name (namecollator.h), as a C++ table that namecollation.cpp is built with.
// Usage: quorvel_asciiordergen OUTPUT_FILE
//
// For every ASCII code it finds its primary group (the characters that compare equal when
// case is not looked at; none at all for characters the order ignores) and its rank inside
// that group (case). A name of such characters then orders by its groups' ranks, and names of
// equal groups by their ranks inside them. The program refuses to write a table when the
// collator does anything that model cannot follow.

#include "library/namecollator.h"

#include <unicode/uversion.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kCodes = 128;

UCollationResult compare(UCollator* collator, UCollationStrength strength, UChar a, UChar b) {
    ucol_setStrength(collator, strength);
    return ucol_strcoll(collator, &a, 1, &b, 1);
}

bool ignored(UCollator* collator, UCollationStrength strength, UChar c) {
    ucol_setStrength(collator, strength);
    return ucol_strcoll(collator, &c, 1, nullptr, 0) == UCOL_EQUAL;
}

std::string shown(int code) {
    if (code == '\'' || code == '\\')
        return std::string("'\\") + char(code) + "'";
    if (code >= 0x20 && code < 0x7f)
        return std::string("'") + char(code) + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", code);
    return hex;
}

struct Ranks {
    unsigned char primary[kCodes] = {};  // 0: ignored; from 2, so that 1 can end a key's groups
    unsigned char tertiary[kCodes] = {}; // from 1 inside each group
};

// False, having said why, when the collator orders ASCII beyond what the table can hold.
bool rank(UCollator* collator, Ranks* ranks) {
    std::vector<UChar> counted;
    for (int code = 0; code < kCodes; ++code) {
        const auto c = UChar(code);
        const bool none = ignored(collator, UCOL_TERTIARY, c);
        if (!none && ignored(collator, UCOL_PRIMARY, c)) {
            std::fprintf(stderr, "asciiordergen: %s is ignored by group but not by case\n",
                         shown(code).c_str());
            return false;
        }
        if (!none)
            counted.push_back(c);
    }
    std::stable_sort(counted.begin(), counted.end(), [&](UChar a, UChar b) {
        return compare(collator, UCOL_TERTIARY, a, b) == UCOL_LESS;
    });
    int primary = 1, tertiary = 0;
    for (std::size_t i = 0; i < counted.size(); ++i) {
        const UChar c = counted[i];
        const UChar before = i ? counted[i - 1] : 0;
        if (i == 0 || compare(collator, UCOL_PRIMARY, before, c) != UCOL_EQUAL) {
            ++primary;
            tertiary = 1;
        } else {
            if (compare(collator, UCOL_SECONDARY, before, c) != UCOL_EQUAL) {
                std::fprintf(stderr, "asciiordergen: %s and %s differ by accent\n",
                             shown(before).c_str(), shown(c).c_str());
                return false;
            }
            if (compare(collator, UCOL_TERTIARY, before, c) != UCOL_EQUAL)
                ++tertiary;
        }
        ranks->primary[c] = static_cast<unsigned char>(primary);
        ranks->tertiary[c] = static_cast<unsigned char>(tertiary);
    }
    // Sorted by the whole order, a group's members lie side by side; one that came back later
    // would mean an order the groups cannot express.
    for (std::size_t i = 0; i < counted.size(); ++i)
        for (std::size_t j = i + 1; j < counted.size(); ++j)
            if ((compare(collator, UCOL_PRIMARY, counted[i], counted[j]) == UCOL_EQUAL) !=
                (ranks->primary[counted[i]] == ranks->primary[counted[j]])) {
                std::fprintf(stderr, "asciiordergen: the group of %s is split\n",
                             shown(counted[i]).c_str());
                return false;
            }
    return true;
}

bool write(const char* path, const Ranks& ranks) {
    std::FILE* out = std::fopen(path, "w");
    if (!out) {
        std::perror(path);
        return false;
    }
    char version[U_MAX_VERSION_STRING_LENGTH];
    UVersionInfo info;
    u_getVersion(info);
    u_versionToString(info, version);
    std::fprintf(out,
                 "// Drawn by quorvel_asciiordergen from ICU %s's root collation with capitals\n"
                 "// first. Do not edit: the build draws it again.\n"
                 "// Per ASCII code: {its group's rank (0: ignored), its rank inside the group}.\n"
                 "constexpr AsciiRank kAsciiRanks[%d] = {\n",
                 version, kCodes);
    for (int code = 0; code < kCodes; ++code)
        std::fprintf(out, "    {%3d, %d}, // %s\n", ranks.primary[code], ranks.tertiary[code],
                     shown(code).c_str());
    std::fprintf(out, "};\n");
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvel_asciiordergen OUTPUT_FILE\n");
        return 2;
    }
    UCollator* collator = library::OpenNameCollator();
    if (!collator) {
        std::fprintf(stderr, "asciiordergen: ICU's root collator cannot be opened\n");
        return 1;
    }
    Ranks ranks;
    const bool ok = rank(collator, &ranks);
    ucol_close(collator);
    return ok && write(argv[1], ranks) ? 0 : 1;
}
