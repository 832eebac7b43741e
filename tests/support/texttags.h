#pragma once

#include "library/indexedtags.h"

#include <QFile>
#include <QStringList>

// Song fixtures whose "tags" are their text: title, artist, album and track on four lines.
// They stand in for tagged songs where only the index is under test.
inline QByteArray TextTagsFile(const library::IndexedTags& tags) {
    return (QStringList{tags.title, tags.artist, tags.album, QString::number(tags.track)}.join(
                '\n'))
        .toUtf8();
}

inline library::IndexedTags ReadTextTags(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    if (lines.size() < 4)
        return {};
    return library::IndexedTags{lines[0], lines[1], lines[2], lines[3].toInt()};
}
