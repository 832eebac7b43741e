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
    // Lists the folder, kept as typed (a relative one is read against the current folder);
    // false, with nothing changed, for an empty text or a folder that cannot be listed.
    // Clears the selection.
    bool setFolder(const QString& folder);
    // Reads the folder again and clears the selection; a folder gone away lists no songs.
    void refresh();

    int count() const;
    // The file name at a position; "" outside 0..count - 1.
    QString fileName(int index) const;
    // -1 when nothing is selected.
    int selectedIndex() const;
    // Selects the position; anything outside 0..count - 1 clears the selection.
    // Emits selectionChanged when the selection changes.
    void setSelectedIndex(int index);
    // The selected file name; "" when nothing is selected.
    QString selectedName() const;

    // The number of songs for the root; 0 for any other parent.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The file name of the row for the display role; nothing for other roles.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  signals:
    // The selected position, -1 when the selection was cleared.
    void selectionChanged(int index);

  private:
    void replaceNames(const QString& folder, QStringList names);

    QString folder_;
    QStringList names_;
    int selected_ = -1;
};

} // namespace library
