#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

namespace library {

// The song list: the names of the regular files in the music folder whose names
// end in ".mp3" in any letter case, sorted by name ignoring case (ties in byte order).
// It reads the folder only when told to.
class SongList : public QAbstractListModel {
    Q_OBJECT
public:
    explicit SongList(QObject* parent = nullptr);

    // Starts on the process's current folder.
    QString folder() const;
    // Lists the folder; false, with nothing changed, when it cannot be listed.
    bool setFolder(const QString& folder);
    // Reads the folder again.
    void refresh();

    int count() const;
    // The file name at a position; "" outside 0..count - 1.
    QString fileName(int index) const;
    // -1 when nothing is selected.
    int selectedIndex() const;
    // Selects the position; anything outside 0..count - 1 clears the selection.
    void setSelectedIndex(int index);
    // The selected file name; "" when nothing is selected.
    QString selectedName() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    void selectionChanged(int index);

private:
    QString folder_;
    QStringList names_;
    int selected_ = -1;
};

} // namespace library
