/*
 * Keeps nicks in a vector by arrival and a hash from folded nick to vector position, both updated
 * together. A leaver's slot is emptied rather than erased, so the other positions stay valid until
 * compact() renumbers them. Since an empty string marks a free slot, add() and rename() refuse
 * empty nicks.
 */
#include "irc/memberlist.h"

namespace irc {

bool MemberList::add(const QByteArray& nick) {
    if (nick.isEmpty())
        return false;
    const QByteArray folded = key(nick);
    if (index_.contains(folded))
        return false;
    index_.insert(folded, qsizetype(slots_.size()));
    slots_.push_back(nick);
    return true;
}

bool MemberList::remove(QByteArrayView nick) {
    const auto it = index_.constFind(key(nick));
    if (it == index_.cend())
        return false;
    // The slot goes first, because erasing the entry ends `it`, which supplies the position.
    slots_[size_t(*it)].clear();
    index_.erase(it);
    // Slots of those who left are reused only by compaction: keep it amortised O(1).
    if (slots_.size() > 64 && size_t(index_.size()) * 2 < slots_.size())
        compact();
    return true;
}

bool MemberList::rename(QByteArrayView from, const QByteArray& to) {
    const QByteArray oldKey = key(from);
    const auto it = index_.constFind(oldKey);
    if (it == index_.cend() || to.isEmpty())
        return false;
    const qsizetype slot = *it;
    const QByteArray newKey = key(to);
    // A change of case alone, "bob" to "Bob", keeps the key and just rewrites the spelling.
    if (newKey != oldKey) {
        if (index_.contains(newKey))
            return false; // the server would never allow it
        index_.erase(it);
        index_.insert(newKey, slot);
    }
    slots_[size_t(slot)] = to;
    return true;
}

bool MemberList::contains(QByteArrayView nick) const {
    return index_.contains(key(nick));
}

void MemberList::clear() {
    slots_.clear();
    index_.clear();
}

void MemberList::setCaseMapping(CaseMapping mapping) {
    if (mapping == mapping_)
        return;
    mapping_ = mapping;
    std::vector<QByteArray> old = std::move(slots_);
    clear();
    for (const QByteArray& n : old)
        if (!n.isEmpty())
            add(n);
}

QList<QByteArray> MemberList::names() const {
    QList<QByteArray> out;
    out.reserve(index_.size());
    for (const QByteArray& n : slots_)
        if (!n.isEmpty())
            out.append(n);
    return out;
}

// remove() calls this when more than 64 slots are less than half used: of 65 slots, 32 still taken
// (64 < 65).
void MemberList::compact() {
    std::vector<QByteArray> kept;
    kept.reserve(size_t(index_.size()));
    for (QByteArray& n : slots_) {
        if (n.isEmpty())
            continue;
        // The key is computed before `n` is moved away.
        index_[key(n)] = qsizetype(kept.size());
        kept.push_back(std::move(n));
    }
    slots_ = std::move(kept);
}

} // namespace irc
