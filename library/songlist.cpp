#include "library/songlist.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <vector>

namespace library {

namespace {

// The song names of the folder, sorted; false when the folder cannot be listed. A relative
// folder is read against the process's current folder. Hidden files are left out, as a file
// list box leaves them out.
bool listSongs(const QString& folder, QStringList* names) {
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable())
        return false;
#ifdef Q_OS_UNIX
    if (!info.isExecutable())
        return false;
#endif

    std::vector<std::pair<QString, QString>> found; // lower-cased name, name
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
        const QString name = it.nextFileInfo().fileName();
        if (name.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive))
            found.emplace_back(name.toLower(), name);
    }
    std::sort(found.begin(), found.end());

    names->clear();
    names->reserve(static_cast<qsizetype>(found.size()));
    for (auto& entry : found)
        names->append(std::move(entry.second));
    return true;
}

} // namespace

SongList::SongList(QObject* parent) : QAbstractListModel(parent), folder_(QDir::currentPath()) {
    listSongs(folder_, &names_);
}

QString SongList::folder() const {
    return folder_;
}

bool SongList::setFolder(const QString& folder) {
    QStringList names;
    if (!listSongs(folder, &names))
        return false;
    replaceNames(folder, std::move(names));
    return true;
}

void SongList::refresh() {
    // A folder that has gone away since it was set now holds no songs.
    QStringList names;
    listSongs(folder_, &names);
    replaceNames(folder_, std::move(names));
}

void SongList::replaceNames(const QString& folder, QStringList names) {
    const bool hadSelection = selected_ >= 0;
    beginResetModel();
    folder_ = folder;
    names_ = std::move(names);
    selected_ = -1;
    endResetModel();
    if (hadSelection)
        emit selectionChanged(-1);
}

int SongList::count() const {
    return static_cast<int>(names_.size());
}

QString SongList::fileName(int index) const {
    if (index < 0 || index >= count())
        return QString();
    return names_.at(index);
}

int SongList::selectedIndex() const {
    return selected_;
}

void SongList::setSelectedIndex(int index) {
    const int next = (index >= 0 && index < count()) ? index : -1;
    if (next == selected_)
        return;
    selected_ = next;
    emit selectionChanged(selected_);
}

QString SongList::selectedName() const {
    return fileName(selected_);
}

int SongList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant SongList::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.parent().isValid())
        return QVariant();
    const QString name = fileName(index.row());
    return name.isNull() ? QVariant() : QVariant(name);
}

} // namespace library
