#pragma once

#include <unicode/ucol.h>

namespace library {

// The collator that orders the song list: ICU's root order, the same on every machine, and of
// two names that differ only in case the capital first, as the list always had it. Null when
// ICU cannot open it; the caller closes it. The ASCII order table is drawn from this same
// collator at build time (asciiordergen.cpp), so the two cannot drift apart.
inline UCollator* OpenNameCollator() {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open("", &status);
    if (U_FAILURE(status))
        return nullptr;
    ucol_setAttribute(collator, UCOL_CASE_FIRST, UCOL_UPPER_FIRST, &status);
    if (U_FAILURE(status)) {
        ucol_close(collator);
        return nullptr;
    }
    return collator;
}

} // namespace library
