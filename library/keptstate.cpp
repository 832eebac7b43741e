#include "library/keptstate.h"

#include <QList>

#include <limits>

namespace library {

namespace {

constexpr char kMagic[] = "quorvel-state ";
constexpr char kCheck[] = "check=";

std::uint64_t fnv1a(QByteArrayView bytes, std::uint64_t hash = 14695981039346656037ull) {
    for (const char c : bytes) {
        hash ^= std::uint8_t(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

QByteArray hex64(std::uint64_t value) {
    return QByteArray::number(qulonglong(value), 16).rightJustified(16, '0');
}

// Names may hold any character, line breaks too: each stays on its line.
QByteArray escaped(const QString& text) {
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    for (const char c : utf8) {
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
    if (text.isEmpty())
        return true;
    for (const QByteArrayView part : text.toByteArray().split(',')) {
        const qsizetype dash = part.indexOf('-');
        int first = 0, last = 0;
        if (dash < 0) {
            if (!readInt(part, &first))
                return false;
            last = first;
        } else if (!readInt(part.first(dash), &first) || !readInt(part.sliced(dash + 1), &last)) {
            return false;
        }
        if (first < 0 || last < first || order->size() + std::size_t(last - first) >= kMostPositions)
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

void line(QByteArray& out, const char* key, const QByteArray& value) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
}

QByteArray flag(bool on) {
    return on ? "1" : "0";
}

QByteArray passName(KeptState::Pass pass) {
    switch (pass) {
    case KeptState::Pass::None:
        return "none";
    case KeptState::Pass::Folder:
        return "folder";
    case KeptState::Pass::Playlist:
        return "playlist";
    }
    return "none";
}

KeptStateRead damaged(const QString& why) {
    return {std::nullopt, QStringLiteral("damaged (%1)").arg(why)};
}

} // namespace

QByteArray keptStateBytes(const KeptState& s) {
    QByteArray out = kMagic + QByteArray::number(kKeptStateVersion) + '\n';
    line(out, "folder", escaped(s.folder));
    line(out, "song", escaped(s.song));
    line(out, "paused", flag(s.paused));
    line(out, "position", QByteArray::number(s.position, 'f', 3));
    for (const QString& name : s.queue)
        line(out, "queued", escaped(name));
    line(out, "pass", passName(s.pass));
    line(out, "playlist", escaped(s.playlist));
    for (const QString& name : s.passSongs)
        line(out, "passsong", escaped(name));
    line(out, "order", orderText(s.order));
    line(out, "step", QByteArray::number(s.step));
    line(out, "queuedplays", flag(s.queuedPlays));
    line(out, "listing", hex64(s.listing));
    line(out, "shuffle", flag(s.shuffle));
    line(out, "plrep", flag(s.playlistRepeats));
    line(out, "repeat", flag(s.repeat));
    line(out, "mute", flag(s.mute));
    line(out, "listen", flag(s.listen));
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
    if (version > kKeptStateVersion)
        return {std::nullopt,
                QStringLiteral("from a newer version of the program (%1)").arg(version)};

    // The last line checks all before it: a file cut short has none, or a wrong one.
    if (!bytes.endsWith('\n'))
        return {std::nullopt, QStringLiteral("truncated")};
    const qsizetype checkAt = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
    const QByteArrayView checkLine = QByteArrayView(bytes).sliced(checkAt, bytes.size() - 1 - checkAt);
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
        const qsizetype eq = l.indexOf('=');
        if (eq < 0)
            return damaged(QStringLiteral("line %1").arg(i + 1));
        const QByteArrayView key = QByteArrayView(l).first(eq);
        const QByteArrayView value = QByteArrayView(l).sliced(eq + 1);
        QString text;
        bool ok = true;
        if (key == "folder") {
            ok = unescaped(value, &s.folder);
        } else if (key == "song") {
            ok = unescaped(value, &s.song);
        } else if (key == "paused") {
            ok = readFlag(value, &s.paused);
        } else if (key == "position") {
            s.position = value.toDouble(&ok);
            ok = ok && s.position >= 0 && s.position < 1e9;
        } else if (key == "queued") {
            ok = unescaped(value, &text);
            s.queue.append(text);
        } else if (key == "pass") {
            if (value == "none")
                s.pass = KeptState::Pass::None;
            else if (value == "folder")
                s.pass = KeptState::Pass::Folder;
            else if (value == "playlist")
                s.pass = KeptState::Pass::Playlist;
            else
                ok = false;
        } else if (key == "playlist") {
            ok = unescaped(value, &s.playlist);
        } else if (key == "passsong") {
            ok = unescaped(value, &text);
            s.passSongs.append(text);
        } else if (key == "order") {
            ok = readOrder(value, &s.order);
        } else if (key == "step") {
            ok = readInt(value, &s.step);
        } else if (key == "queuedplays") {
            ok = readFlag(value, &s.queuedPlays);
        } else if (key == "listing") {
            s.listing = value.toByteArray().toULongLong(&ok, 16);
        } else if (key == "shuffle") {
            ok = readFlag(value, &s.shuffle);
        } else if (key == "plrep") {
            ok = readFlag(value, &s.playlistRepeats);
        } else if (key == "repeat") {
            ok = readFlag(value, &s.repeat);
        } else if (key == "mute") {
            ok = readFlag(value, &s.mute);
        } else if (key == "listen") {
            ok = readFlag(value, &s.listen);
        }
        // Keys of later releases of the same version are passed over.
        if (!ok)
            return damaged(QStringLiteral("line %1").arg(i + 1));
    }
    // A step may stand before the first song (-1), never past the last.
    if (s.step < -1 || s.step >= std::max<int>(1, int(s.order.size())))
        return damaged(QStringLiteral("step"));
    if (s.pass == KeptState::Pass::Playlist)
        for (const int p : s.order)
            if (p >= s.passSongs.size())
                return damaged(QStringLiteral("order"));
    return {std::move(s), QString()};
}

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
