/*
 * Serves a snapshot of the client's member names to a Qt view. refresh() takes a new snapshot,
 * compares it with the old one and reports the smallest change it can; data() then answers from
 * the snapshot. The ignored marks are not in the snapshot: data() asks the client for them each
 * time.
 */
#include "chatclient/memberlistmodel.h"

#include "chatclient/chatclient.h"

#include <QFont>

#include <algorithm>

namespace chatclient {

MemberListModel::MemberListModel(const ChatClient& client, QObject* parent)
    : QAbstractListModel(parent), client_(client) {}

int MemberListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(names_.size());
}

QVariant MemberListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= names_.size())
        return {};
    const QString& name = names_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return client_.isIgnored(name) ? tr("%1 (ignored)").arg(name) : name;
    case NameRole:
        return name;
    case Qt::FontRole: {
        const bool ignored = client_.isIgnored(name);
        const bool self = name == self_;
        if (!ignored && !self)
            return {};
        QFont font;
        font.setItalic(ignored);
        font.setBold(self);
        return font;
    }
    case Qt::ForegroundRole:
        return client_.isIgnored(name) && dim_.isValid() ? QVariant(dim_) : QVariant();
    default:
        return {};
    }
}

void MemberListModel::refresh() {
    QStringList names = client_.members();
    self_ = client_.signedOnName();
    // The rows before and after the one stretch that changed.
    const qsizetype shorter = std::min(names.size(), names_.size());
    qsizetype head = 0;
    while (head < shorter && names.at(head) == names_.at(head))
        ++head;
    qsizetype tail = 0;
    // Stopping at shorter - head keeps a row from counting in both stretches when names repeat.
    // Old A B C and new A X B C give head 1 and tail 2, so added is 1, removed is 0, and row 1 is
    // inserted.
    while (tail < shorter - head &&
           names.at(names.size() - 1 - tail) == names_.at(names_.size() - 1 - tail))
        ++tail;
    const qsizetype added = names.size() - head - tail;
    const qsizetype removed = names_.size() - head - tail;
    if (added == 0 && removed == 0) {
        names_ = std::move(names); // the same names; marks may have changed
        if (!names_.isEmpty())
            emit dataChanged(index(0), index(int(names_.size()) - 1));
    } else if (removed == 0) {
        // Qt needs the begin call while rowCount() still gives the old size, so the names are
        // swapped only between begin and end.
        beginInsertRows({}, int(head), int(head + added - 1));
        names_ = std::move(names);
        endInsertRows();
    } else if (added == 0) {
        beginRemoveRows({}, int(head), int(head + removed - 1));
        names_ = std::move(names);
        endRemoveRows();
    } else {
        // Names both came and went within the stretch, as when one is replaced; a reset covers
        // that, at the price of the view's selection.
        beginResetModel();
        names_ = std::move(names);
        endResetModel();
    }
}

} // namespace chatclient
