#pragma once

#include "library/songnames.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace library {

// The song list: the songs (the endings of common/songending.h in any letter case) of
// the music folder and all its subfolders, each named by its path relative to the folder with
// "/", ordered part by part, each part by its name ignoring case (ties in byte order); a flat
// folder lists as a file list box does. It also knows the folder's playlists (".m3u",
// ".m3u8"). It reads the folder only when told to.
class SongList : public QAbstractListModel {
    Q_OBJECT
  public:
    // Called again and again on the calling thread while a listing runs on a thread of its own,
    // e.g. to keep the program's events flowing; the list stays as it was until the listing ends.
    using WhileListing = std::function<void()>;

    explicit SongList(QObject* parent = nullptr);
    // On the current folder too, but nothing listed until setFolder(): for an owner that
    // lists a folder of its own at once, so that a large current folder (a home folder)
    // is not walked for nothing.
    struct Unlisted {};
    explicit SongList(Unlisted, QObject* parent = nullptr);

    // Starts on the process's current folder.
    QString folder() const;
    // Lists the folder, kept as typed (a relative one is read against the current folder);
    // false, with nothing changed, for an empty text or a folder that cannot be listed.
    // Clears the selection. Without `whileListing` the listing runs on this thread.
    bool setFolder(const QString& folder, const WhileListing& whileListing = {});
    // Reads the folder again and clears the selection; a folder gone away lists no songs.
    void refresh(const WhileListing& whileListing = {});
    // A listing that ends within this time is waited for without calling `whileListing`
    // (10 ms unless set), so that a small folder lists as if at once; with 0 it is called at
    // least once.
    void setListingGrace(std::chrono::milliseconds grace);

    int count() const;
    // The file name at a position; "" outside 0..count - 1.
    QString fileName(int index) const;
    // The positions, in order, of the names that hold `text` when both are lower-cased.
    QList<int> positionsHolding(const QString& text) const;
    // -1 when nothing is selected.
    int selectedIndex() const;
    // Selects the position; anything outside 0..count - 1 clears the selection.
    // Emits selectionChanged when the selection changes.
    void setSelectedIndex(int index);
    // The selected file name; "" when nothing is selected.
    QString selectedName() const;

    // The songs' names, as fileName() gives them (also for whoever keeps more about them: the
    // tag index).
    const SongNames& songNames() const { return songs_; }
    // The playlists, named and ordered like the songs.
    const SongNames& playlists() const { return playlists_; }

    // The number of songs for the root; 0 for any other parent.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The file name of the row for the display role; nothing for other roles.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  signals:
    // The selected position, -1 when the selection was cleared.
    void selectionChanged(int index);
    // A listing has replaced the songs (also one that found none).
    void listed();

  private:
    struct Listing;
    // The listing of `folder`, or null when it cannot be listed.
    // `expected`: the room its songs took when last listed.
    static std::unique_ptr<Listing> list(const QString& folder, const WhileListing& whileListing,
                                         std::chrono::milliseconds grace,
                                         const SongNames::Room& expected = {});
    void replaceNames(const QString& folder, Listing listing);

    QString folder_;
    SongNames songs_;
    SongNames playlists_;
    int selected_ = -1;
    std::chrono::milliseconds grace_{10};
};

} // namespace library
