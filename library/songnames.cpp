/*
 * Stores names end to end in two parallel texts, as given and lower-cased, each with a list of end
 * offsets. An entry runs from the previous entry's end to its own, so texts and ends must change
 * together. Access by position goes through one bounds-checked slice, while the search walks the
 * lower-cased text directly.
 */
#include "library/songnames.h"

#include <string_view>

namespace library {

// Appending "Ab.mp3" and "c.mp3" to an empty list gives ends 6 and 11. The lower-cased text has
// its own ends because lower-casing can change a name's byte length.
void SongNames::append(QByteArrayView name, QByteArrayView lower) {
    names_.append(name);
    lower_.append(lower);
    nameEnds_.push_back(static_cast<std::uint32_t>(names_.size()));
    lowerEnds_.push_back(static_cast<std::uint32_t>(lower_.size()));
}

SongNames::Room SongNames::room() const {
    return {names_.size(), lower_.size(), nameEnds_.size()};
}

void SongNames::reserve(const Room& room) {
    // A sixteenth more: 1600 becomes 1700, while anything below 16 stays as it is.
    const auto more = [](qsizetype n) { return n + n / 16; };
    names_.reserve(more(room.names));
    lower_.reserve(more(room.lower));
    nameEnds_.reserve(more(room.count));
    lowerEnds_.reserve(more(room.count));
}

void SongNames::squeeze() {
    names_.squeeze();
    lower_.squeeze();
    nameEnds_.squeeze();
    lowerEnds_.squeeze();
}

namespace {

// Entry `index` of `texts`, whose entries end at `ends`, as UTF-8; empty outside.
QByteArrayView slice(const QByteArray& texts, const QList<std::uint32_t>& ends, int index) {
    if (index < 0 || index >= ends.size())
        return QByteArrayView();
    const std::uint32_t start = index == 0 ? 0 : ends[index - 1];
    return QByteArrayView(texts.constData() + start, qsizetype(ends[index] - start));
}

} // namespace

QString SongNames::at(int index) const {
    return QString::fromUtf8(slice(names_, nameEnds_, index));
}

QByteArrayView SongNames::utf8At(int index) const {
    // The view points into names_, so it must not be kept across a change to the names.
    return slice(names_, nameEnds_, index);
}

int SongNames::indexOf(const QString& name) const {
    const QByteArray wanted = name.toUtf8();
    for (int i = 0; i < size(); ++i)
        if (utf8At(i) == wanted)
            return i;
    return -1;
}

QString SongNames::lowerAt(int index) const {
    return QString::fromUtf8(slice(lower_, lowerEnds_, index));
}

QList<int> SongNames::holding(const QString& text) const {
    // UTF-8 keeps a substring of characters a substring of bytes, so bytes can be compared.
    const QByteArray needle = text.toLower().toUtf8();
    const std::string_view wanted(needle.constData(), std::size_t(needle.size()));
    QList<int> found;
    std::uint32_t start = 0;
    for (int i = 0; i < size(); ++i) {
        const std::uint32_t end = lowerEnds_[i];
        const std::string_view name(lower_.constData() + start, end - start);
        // Each name is searched separately, so a match cannot span two neighbours. An empty text
        // matches every name.
        if (name.find(wanted) != std::string_view::npos)
            found.append(i);
        start = end;
    }
    return found;
}

} // namespace library
