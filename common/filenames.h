#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace common {

// File names keep their bytes. The file system's names are bytes; most are UTF-8, but an old
// one may be Latin-1 ("caf\xE9.mp3"). Such a name becomes text with each byte that is no part
// of valid UTF-8 kept as a character of its own (U+EF80 + byte - 0x80, in the Private Use
// Area), and the text gives back exactly those bytes, so the song listed is the file opened.
// Qt's own conversion would turn the bytes into U+FFFD and name a file that is not there.
QString fileNameText(QByteArrayView bytes);
QByteArray fileNameBytes(const QString& name);

// What a path names, looked up by its bytes.
struct FileFacts {
    bool exists = false;
    bool isDir = false;
    bool isFile = false;
    qint64 size = 0;
};
FileFacts fileFacts(const QString& path);

// The file opened for reading by its bytes (close-on-exec); -1 when it cannot be.
int openForReading(const QString& path);

} // namespace common
