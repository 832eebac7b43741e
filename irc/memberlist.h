#pragma once

// The members of a channel in order of arrival, found by case-folded nick in constant time,
// so that a channel of many thousands costs no more per line than a small one. Nicks are
// folded as the server folds them.

#include "irc/casemapping.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

#include <vector>

namespace irc {

class MemberList {
  public:
    // Each returns whether the list changed.
    bool add(const QByteArray& nick);
    bool remove(QByteArrayView nick);
    bool rename(QByteArrayView from, const QByteArray& to);
    bool contains(QByteArrayView nick) const;
    void clear();
    // The server told its folding (005): names that only the old folding made one stay apart
    // from here; of names the new one makes one, the first to arrive stays.
    void setCaseMapping(CaseMapping mapping);
    CaseMapping caseMapping() const { return mapping_; }
    qsizetype size() const { return index_.size(); }
    bool isEmpty() const { return index_.isEmpty(); }
    QList<QByteArray> names() const; // in order of arrival

  private:
    void compact();
    QByteArray key(QByteArrayView nick) const { return ircLower(nick, mapping_); }

    std::vector<QByteArray> slots_; // empty: someone who left
    QHash<QByteArray, qsizetype> index_; // folded nick -> slot
    CaseMapping mapping_ = CaseMapping::Rfc1459;
};

} // namespace irc
