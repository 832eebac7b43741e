#include "library/namecollation.h"
#include "library/namecollator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// ICU's own comparison, with the collator the song list uses.
class IcuOrder {
  public:
    IcuOrder() : collator_(library::OpenNameCollator()) {}
    ~IcuOrder() {
        if (collator_)
            ucol_close(collator_);
    }
    IcuOrder(const IcuOrder&) = delete;
    IcuOrder& operator=(const IcuOrder&) = delete;

    bool opened() const { return collator_ != nullptr; }

    // <0, 0 or >0 as ICU orders the two ASCII texts.
    int compare(const std::string& a, const std::string& b) const {
        const std::u16string x(a.begin(), a.end()), y(b.begin(), b.end());
        return ucol_strcoll(collator_, reinterpret_cast<const UChar*>(x.data()), int32_t(x.size()),
                            reinterpret_cast<const UChar*>(y.data()), int32_t(y.size()));
    }

  private:
    UCollator* collator_;
};

// The two orders agree when both sort the names alike, ties broken by the bytes as the song
// list breaks them, and put the same neighbours level: together that is the same order.
void expectSameOrder(const IcuOrder& icu, std::vector<std::string> names, const char* what) {
    std::vector<std::string> byIcu = names;
    std::sort(byIcu.begin(), byIcu.end(), [&](const std::string& a, const std::string& b) {
        const int c = icu.compare(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const std::string& name : names)
        keyed.emplace_back(library::AsciiNameKey(name), name);
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> byKey;
    for (const auto& [key, name] : keyed)
        byKey.push_back(name);
    ASSERT_EQ(byKey, byIcu) << what;
    for (std::size_t i = 1; i < byIcu.size(); ++i)
        EXPECT_EQ(icu.compare(byIcu[i - 1], byIcu[i]) == 0, keyed[i - 1].first == keyed[i].first)
            << what << ": \"" << byIcu[i - 1] << "\" and \"" << byIcu[i] << "\"";
}

TEST(AsciiNameKeyTest, OrdersTrickyNamesAsIcuDoes) {
    const IcuOrder icu;
    ASSERT_TRUE(icu.opened());
    const std::vector<std::string> names{
        // Case, and names that are one another's beginnings.
        "", "a", "A", "b", "B", "ab", "aB", "Ab", "AB", "abc", "abC", "AbBa", "abba", "ABBA", "Abba",
        "Zed", "zed", "zebra", "ZEBRA", "x.Mp3", "x.mp3", "A", "A b", "Abba/",
        // Spaces and punctuation, which count: they order before digits and letters.
        "a b", "a  b", "a\tb", "a\rb", "a\nb", "ab ", " ab", "a_b", "a-b", "a.b", "a,b", "_x", "-x",
        ".x", "x.", "x_", "x-", "a~b", "a^b", "a`b", "a'b", "a\"b", "a(b", "a)b", "a[b]", "a{b}",
        "a@b", "a*b", "a\\b", "a&b", "a#b", "a%b", "a+b", "a<b", "a=b", "a>b", "a|b", "a$b", "a!b",
        "a?b", "a:b", "a;b",
        // Digits, one by one, not as numbers.
        "01 Intro", "1", "10", "2", "9 a", "09", "0", "a1", "a10", "a2", "A1",
        // Control characters, which the order ignores.
        "a\x01", "\x01" "a", "a\x7f" "b", "ab\x1f", "\x1f", "\x7f",
        // Song names.
        "song.mp3", "Song.mp3", "song.MP3", "song1.mp3", "song 1.mp3", "song_1.mp3", "song-1.mp3",
        "songs.mp3",
    };
    expectSameOrder(icu, names, "the table");
}

TEST(AsciiNameKeyTest, OrdersEveryShortNameAsIcuDoes) {
    const IcuOrder icu;
    ASSERT_TRUE(icu.opened());
    std::vector<std::string> names{""};
    for (int a = 0; a < 128; ++a) {
        names.push_back(std::string(1, char(a)));
        for (int b = 0; b < 128; ++b)
            names.push_back(std::string{char(a), char(b)});
    }
    expectSameOrder(icu, names, "every name of one or two characters");
}

TEST(AsciiNameKeyTest, OrdersRandomNamesAsIcuDoes) {
    const IcuOrder icu;
    ASSERT_TRUE(icu.opened());
    std::mt19937 random(20270104);
    // Few characters make names that share beginnings and differ only in case or in what is
    // ignored; the whole of ASCII makes the rest.
    const std::string few = "aAbB1 -_.\x01";
    std::vector<std::string> names;
    for (int i = 0; i < 4000; ++i) {
        const bool narrow = i % 2 == 0;
        std::string name(std::uniform_int_distribution<std::size_t>(0, narrow ? 6 : 14)(random), ' ');
        for (char& c : name)
            c = narrow ? few[std::uniform_int_distribution<std::size_t>(0, few.size() - 1)(random)]
                       : char(std::uniform_int_distribution<int>(1, 127)(random));
        names.push_back(name);
    }
    expectSameOrder(icu, names, "random names");
}

} // namespace
