#include "library/searchfold.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace library {

namespace {

bool isAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

} // namespace

QString SearchFold(const QString& text) {
    // Most tags are ASCII, where folding is lower-casing.
    if (isAscii(text))
        return text.toLower();
    static_assert(sizeof(UChar) == sizeof(char16_t));
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
    if (U_FAILURE(status))
        return text.toLower();
    // Decomposition grows a text by a few times at most; ICU says how much it needs.
    std::vector<UChar> decomposed(std::size_t(length) * 3 + 8);
    int32_t size = unorm2_normalize(nfkd, source, length, decomposed.data(),
                                    int32_t(decomposed.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        decomposed.resize(std::size_t(size));
        size = unorm2_normalize(nfkd, source, length, decomposed.data(), size, &status);
    }
    if (U_FAILURE(status))
        return text.toLower();
    // Accents are the non-spacing marks left standing after the decomposition.
    std::vector<UChar> bare;
    bare.reserve(std::size_t(size));
    for (int32_t i = 0; i < size;) {
        const int32_t start = i;
        UChar32 c;
        U16_NEXT(decomposed.data(), i, size, c);
        if (u_charType(c) != U_NON_SPACING_MARK)
            bare.insert(bare.end(), decomposed.begin() + start, decomposed.begin() + i);
    }
    // Full folding can lengthen a text ("ß" is "ss"); ICU says how much it needs.
    std::vector<UChar> folded(bare.size() * 3 + 8);
    int32_t foldedSize = u_strFoldCase(folded.data(), int32_t(folded.size()), bare.data(),
                                       int32_t(bare.size()), U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        folded.resize(std::size_t(foldedSize));
        foldedSize = u_strFoldCase(folded.data(), foldedSize, bare.data(), int32_t(bare.size()),
                                   U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status))
        return text.toLower();
    return QString(reinterpret_cast<const QChar*>(folded.data()), foldedSize);
}

} // namespace library
