/*
 * Turns a KeptState into the lines of a file and back, and makes the 64-bit hashes that go with
 * it. Writing and reading walk the same three tables of member pointers, so a row added to one of
 * them is handled in both directions, while position, pass, order, step and listing are written
 * and read by hand. Reading goes from the whole to the parts: the magic and version, the checksum,
 * the lines one by one, then the rules that span several fields. The first failure ends it with a
 * reason and no state.
 */
#include "library/keptstate.h"

#include <QList>

#include <limits>

namespace library {

namespace {

// The version number follows the space directly, on the same line.
constexpr char kMagic[] = "quorvel-state ";
constexpr char kCheck[] = "check=";

// A hash handed in as the start is carried on, so hashing pieces in turn gives the same number as
// hashing them joined. Files hold these numbers, so a change to either constant would make every
// file already written fail its checksum.
std::uint64_t fnv1a(QByteArrayView bytes, std::uint64_t hash = 14695981039346656037ull) {
    for (const char c : bytes) {
        // The cast keeps a byte above 0x7f from being sign-extended into the upper bits where char
        // is signed.
        hash ^= std::uint8_t(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Pads to a fixed width, 255 becoming 00000000000000ff, so the checksum can be compared as text.
QByteArray hex64(std::uint64_t value) {
    return QByteArray::number(qulonglong(value), 16).rightJustified(16, '0');
}

// Names may hold any character, line breaks too: each stays on its line.
QByteArray escaped(const QString& text) {
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    for (const char c : utf8) {
        // The backslash has to be escaped as well: a name holding a backslash and an n would
        // otherwise come back with a line break. Bytes of multi-byte UTF-8 characters are all 0x80
        // or above, so none is mistaken for these three.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Undoes escaped(). A backslash at the very end or before any other character gives false and
// leaves `out` as it was.
bool unescaped(QByteArrayView text, QString* out) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            bytes += c;
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case '\\':
            bytes += '\\';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        default:
            return false;
        }
    }
    *out = QString::fromUtf8(bytes);
    return true;
}

// Positions as runs: "0-99" for a pass in list order, single numbers where shuffled.
QByteArray orderText(const std::vector<int>& order) {
    QByteArray out;
    for (std::size_t i = 0; i < order.size();) {
        // Stretches j to the last position of the run that starts at i. The order 0, 1, 2, 7, 5, 6
        // becomes "0-2,7,5-6"; an empty order becomes an empty text.
        std::size_t j = i;
        while (j + 1 < order.size() && order[j + 1] == order[j] + 1)
            ++j;
        if (!out.isEmpty())
            out += ',';
        out += QByteArray::number(order[i]);
        if (j > i)
            out += '-' + QByteArray::number(order[j]);
        i = j + 1;
    }
    return out;
}

bool readInt(QByteArrayView text, int* value) {
    bool ok = false;
    // Parsed in 64 bits first, so a number beyond int is refused instead of being cut down to a
    // wrong one.
    const long long n = text.toLongLong(&ok);
    if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return false;
    *value = int(n);
    return true;
}

// At most this many positions: a folder of a million songs is far beyond any real one.
constexpr std::size_t kMostPositions = 10'000'000;

bool readOrder(QByteArrayView text, std::vector<int>* order) {
    order->clear();
    // Splitting an empty text would give one empty part, which readInt refuses, so the empty order
    // is settled here.
    if (text.isEmpty())
        return true;
    for (const QByteArrayView part : text.toByteArray().split(',')) {
        // A minus sign counts as the dash too: "-5" leaves nothing before it and is refused.
        const qsizetype dash = part.indexOf('-');
        int first = 0, last = 0;
        if (dash < 0) {
            if (!readInt(part, &first))
                return false;
            last = first;
        } else if (!readInt(part.first(dash), &first) || !readInt(part.sliced(dash + 1), &last)) {
            return false;
        }
        // Checked before the run is spread out, so that a few characters such as "0-2000000000"
        // cannot fill the memory. "0-9999999" alone is just within the limit.
        if (first < 0 || last < first ||
            order->size() + std::size_t(last - first) >= kMostPositions)
            return false;
        for (int p = first; p <= last; ++p)
            order->push_back(p);
    }
    return true;
}

bool readFlag(QByteArrayView text, bool* flag) {
    if (text == "0" || text == "1") {
        *flag = text == "1";
        return true;
    }
    return false;
}

// The value goes in as it is, so it must hold no line break; names pass through escaped() first.
void line(QByteArray& out, const char* key, const QByteArray& value) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
}

QByteArray flag(bool on) {
    return on ? "1" : "0";
}

// These names stand in the files, and both passName and readPassField go by them.
constexpr struct {
    KeptState::Pass pass;
    const char* name;
} kPasses[] = {
    {KeptState::Pass::None, "none"},
    {KeptState::Pass::Folder, "folder"},
    {KeptState::Pass::Playlist, "playlist"},
};

QByteArray passName(KeptState::Pass pass) {
    for (const auto& p : kPasses)
        if (p.pass == pass)
            return p.name;
    return "none";
}

// Reads a line of where the pass and the song stand; false for a value that cannot be right.
// Keys of later releases of the same version are passed over.
bool readPassField(KeptState& s, QByteArrayView key, QByteArrayView value) {
    bool ok = true;
    if (key == "position") {
        // A NaN fails the comparisons and an infinity the upper bound, so neither gets through.
        s.position = value.toDouble(&ok);
        return ok && s.position >= 0 && s.position < 1e9;
    }
    if (key == "pass") {
        for (const auto& p : kPasses)
            if (value == p.name) {
                s.pass = p.pass;
                return true;
            }
        return false;
    }
    if (key == "order")
        return readOrder(value, &s.order);
    // Its range hangs on the order, which may stand on a later line, so readKeptState checks it
    // after the last one.
    if (key == "step")
        return readInt(value, &s.step);
    if (key == "listing") {
        s.listing = value.toByteArray().toULongLong(&ok, 16);
        return ok;
    }
    return true;
}

// The fields of one kind, each a key of the file.
struct TextField {
    const char* key;
    QString KeptState::*field;
};
constexpr TextField kTexts[] = {
    {"folder", &KeptState::folder},
    {"song", &KeptState::song},
    {"playlist", &KeptState::playlist},
};
// An empty list writes no line at all, and reading appends, so the names keep their order.
struct ListField {
    const char* key; // one line for each name
    QStringList KeptState::*field;
};
constexpr ListField kLists[] = {
    {"queued", &KeptState::queue},
    {"passsong", &KeptState::passSongs},
};
struct FlagField {
    const char* key; // "0" or "1"
    bool KeptState::*field;
};
constexpr FlagField kFlags[] = {
    {"paused", &KeptState::paused},   {"queuedplays", &KeptState::queuedPlays},
    {"shuffle", &KeptState::shuffle}, {"plrep", &KeptState::playlistRepeats},
    {"repeat", &KeptState::repeat},   {"mute", &KeptState::mute},
    {"listen", &KeptState::listen},
};

// Reads a line of a field of the tables into the state; false when the key is none of theirs.
bool readTableField(KeptState& s, QByteArrayView key, QByteArrayView value, bool* ok) {
    // The result tells whether the key is known, `ok` whether its value could be read. A bad value
    // still returns true, because readPassField would pass the unfamiliar key over and the damage
    // would go unnoticed.
    for (const TextField& f : kTexts)
        if (key == f.key) {
            *ok = unescaped(value, &(s.*f.field));
            return true;
        }
    for (const ListField& f : kLists)
        if (key == f.key) {
            QString name;
            *ok = unescaped(value, &name);
            (s.*f.field).append(name);
            return true;
        }
    for (const FlagField& f : kFlags)
        if (key == f.key) {
            *ok = readFlag(value, &(s.*f.field));
            return true;
        }
    return false;
}

KeptStateRead damaged(const QString& why) {
    return {std::nullopt, QStringLiteral("damaged (%1)").arg(why)};
}

} // namespace

QByteArray keptStateBytes(const KeptState& s) {
    QByteArray out = kMagic + QByteArray::number(kKeptStateVersion) + '\n';
    for (const TextField& f : kTexts)
        line(out, f.key, escaped(s.*f.field));
    line(out, "position", QByteArray::number(s.position, 'f', 3));
    line(out, "pass", passName(s.pass));
    line(out, "order", orderText(s.order));
    line(out, "step", QByteArray::number(s.step));
    line(out, "listing", hex64(s.listing));
    for (const FlagField& f : kFlags)
        line(out, f.key, flag(s.*f.field));
    for (const ListField& f : kLists)
        for (const QString& name : s.*f.field)
            line(out, f.key, escaped(name));
    // The hash is taken before line() appends, so it covers everything up to and including the
    // line break before "check".
    line(out, "check", hex64(fnv1a(out)));
    return out;
}

KeptStateRead readKeptState(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {std::nullopt, QStringLiteral("truncated (empty)")};
    if (!bytes.startsWith(kMagic))
        return damaged(QStringLiteral("not a state file"));
    const qsizetype firstEnd = bytes.indexOf('\n');
    int version = 0;
    if (firstEnd < 0 ||
        !readInt(QByteArrayView(bytes).sliced(qstrlen(kMagic), firstEnd - qstrlen(kMagic)),
                 &version) ||
        version < 1)
        return damaged(QStringLiteral("no version"));
    // Asked before the checksum, so a newer file is reported as newer even if it ends differently.
    if (version > kKeptStateVersion)
        return {std::nullopt,
                QStringLiteral("from a newer version of the program (%1)").arg(version)};

    // The last line checks all before it: a file cut short has none, or a wrong one.
    if (!bytes.endsWith('\n'))
        return {std::nullopt, QStringLiteral("truncated")};
    // The search starts before the final line break and so finds the one that ends the line above.
    // For "a\nb\n" it finds index 1, and the last line starts at 2.
    const qsizetype checkAt = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
    const QByteArrayView checkLine =
        QByteArrayView(bytes).sliced(checkAt, bytes.size() - 1 - checkAt);
    if (!checkLine.startsWith(kCheck))
        return {std::nullopt, QStringLiteral("truncated")};
    if (checkLine.sliced(qstrlen(kCheck)) != hex64(fnv1a(QByteArrayView(bytes).first(checkAt))))
        return damaged(QStringLiteral("checksum"));

    KeptState s;
    s.pass = KeptState::Pass::None;
    const QList<QByteArray> lines = bytes.first(checkAt).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& l = lines.at(i);
        if (l.isEmpty())
            continue;
        // Split at the first '=', so names may contain that character.
        const qsizetype eq = l.indexOf('=');
        if (eq < 0)
            return damaged(QStringLiteral("line %1").arg(i + 1));
        const QByteArrayView key = QByteArrayView(l).first(eq);
        const QByteArrayView value = QByteArrayView(l).sliced(eq + 1);
        bool ok = true;
        if (!readTableField(s, key, value, &ok))
            ok = readPassField(s, key, value);
        if (!ok)
            return damaged(QStringLiteral("line %1").arg(i + 1));
    }
    // A step may stand before the first song (-1), never past the last.
    if (s.step < -1 || s.step >= std::max<int>(1, int(s.order.size())))
        return damaged(QStringLiteral("step"));
    // A playlist's songs are in the file, so its positions can be checked against them here;
    // negative ones were refused by readOrder. A folder's positions can only be judged against its
    // listing.
    if (s.pass == KeptState::Pass::Playlist)
        for (const int p : s.order)
            if (p >= s.passSongs.size())
                return damaged(QStringLiteral("order"));
    return {std::move(s), QString()};
}

// The count goes in first and a line break after each name, so that "ab", "c" and "a", "bc" feed
// different bytes to the hash.
std::uint64_t listingFingerprint(const SongNames& names) {
    std::uint64_t hash = fnv1a(QByteArray::number(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        hash = fnv1a(names.utf8At(i), hash);
        hash = fnv1a("\n", hash);
    }
    return hash;
}

std::uint64_t stableHash(QByteArrayView bytes) {
    return fnv1a(bytes);
}

} // namespace library
