#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QStringList>

namespace chatclient {

class ChatClient;

// The room's members as the chat window lists them: the ignored ones marked and greyed,
// the signed-on name in bold. Rows are drawn from a copy of the names when shown, so a
// change in a channel of 50,000 costs one pass over the names, not 50,000 new items; a
// join or a departure moves only its own row, keeping the view's place and selection.
class MemberListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    static constexpr int NameRole = Qt::UserRole; // the bare name, without a mark

    explicit MemberListModel(const ChatClient& client, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Takes the client's members, the ignored ones and the signed-on name anew.
    void refresh();
    // Colour of an ignored member's row.
    void setDimColor(const QColor& color) { dim_ = color; }

  private:
    const ChatClient& client_;
    QStringList names_;
    QString self_;
    QColor dim_;
};

} // namespace chatclient
