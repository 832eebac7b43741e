#pragma once

#include <string>
#include <string_view>

struct UCollator;

namespace library {

// Keys that put names in the order people read ("Édith Piaf" beside "Eddie", not after
// "Various"), compared as bytes; names whose keys are equal differ only in what the order
// ignores, and the caller breaks the tie. One per listing, used on its thread.
class NameCollation {
  public:
    NameCollation() = default;
    ~NameCollation();
    NameCollation(const NameCollation&) = delete;
    NameCollation& operator=(const NameCollation&) = delete;

    // ICU's key for a UTF-8 name. The collator is opened on the first call, so that a listing
    // of ASCII names never loads ICU's tables. Empty when ICU cannot open its collator.
    std::string key(const std::string& utf8);

  private:
    UCollator* collator_ = nullptr;
    bool opened_ = false;
};

// The same order for ASCII text, without ICU, from a table drawn from ICU's own collator when
// the program is built. Its keys compare only with each other, never with NameCollation's:
// names ordered together take their keys all from one or all from the other.
std::string AsciiNameKey(std::string_view ascii);

} // namespace library
