#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>

namespace library {

// A list of names kept compactly: all names in one UTF-8 text and their lower-cased forms in
// another, with where each ends. A library of 100,000 songs costs a few megabytes, and a
// search runs over the lower-cased text without making a string per name. Copies share the
// texts and the ends until one of them changes (the tag index keeps a copy of the listing).
class SongNames {
  public:
    // Adds a name given as UTF-8, with its lower-cased form (QString::toLower, as UTF-8).
    void append(QByteArrayView name, QByteArrayView lower);
    // Gives back the room kept for growth.
    void squeeze();

    // How much the names take: their texts' bytes and how many they are.
    struct Room {
        qsizetype names = 0;
        qsizetype lower = 0;
        qsizetype count = 0;
    };
    Room room() const;
    // Makes room ahead for names taking about `room` (a little more), so that a listing
    // of about that size is made without growing its texts, and copying them, on the way.
    void reserve(const Room& room);

    int size() const { return static_cast<int>(nameEnds_.size()); }
    // The name at a position; a null string outside 0..size() - 1.
    QString at(int index) const;
    // The lower-cased name at a position; a null string outside 0..size() - 1.
    QString lowerAt(int index) const;
    // The positions, in order, of the names that contain `text` once both are lower-cased.
    QList<int> holding(const QString& text) const;
    // The name at a position as UTF-8, without a copy; empty outside 0..size() - 1.
    QByteArrayView utf8At(int index) const;
    // The first position of the name, compared as UTF-8; -1 when it is not there.
    int indexOf(const QString& name) const;

    // The same names in the same order.
    bool operator==(const SongNames&) const = default;

  private:
    QByteArray names_;
    QByteArray lower_;
    QList<std::uint32_t> nameEnds_;
    QList<std::uint32_t> lowerEnds_;
};

} // namespace library
