#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace chatclient {

// What the client's room text control holds: the newest lines of the room, up to a
// limit, each cut to what one EM_GETLINE can carry. Once lines have dropped off the top,
// the first line of the control is a notice saying how many, so that a reader that
// polls the control by line index can tell how far its lines moved up.
//
// A burst may run over the limit until the owner calls trim(), so that readers that poll
// get to see it; past a hard bound (64 times the limit, or 16 MB in all) the lines over the
// limit drop at once.
class RoomText {
  public:
    static constexpr qsizetype kDefaultMaxLines = 1000;
    // EM_GETLINE's buffer size travels in 16 bits, so no reader could fetch more.
    static constexpr qsizetype kMaxLineBytes = 0xFFFF;

    explicit RoomText(qsizetype maxLines = kDefaultMaxLines);

    // At least 1; takes effect with the next trim().
    void setMaxLines(qsizetype maxLines);
    qsizetype maxLines() const { return maxLines_; }

    // Adds "name:\ttext", cut at a character boundary when too long. `signedOn`: the name
    // of the signed-on user when they said it, with the sign-on it belongs to; empty for
    // anyone else's line.
    void append(const QString& name, const QString& text, const QString& signedOn = {},
                quint64 signOn = 0);
    // Drops the oldest lines over the limit.
    void trim();
    bool overLimit() const { return lines_.size() > maxLines_; }

    // Lines dropped off the top since the room was opened.
    qint64 dropped() const { return dropped_; }
    // The kept lines, decoded.
    QStringList chatLines() const;

    // The control's lines: the notice (once lines have dropped), then the kept lines.
    qsizetype lineCount() const;
    QByteArray line(qsizetype index) const;
    // For the control's line at `index`: the signed-on name given with it, when given with
    // sign-on `signOn`; empty otherwise.
    QByteArray signedOnName(qsizetype index, quint64 signOn) const;
    QByteArray text() const; // the lines joined by CR LF
    qsizetype textLength() const;

    // The notice for `count` dropped lines: "[count earlier lines not kept]".
    static QByteArray droppedNotice(qint64 count);

  private:
    void dropFront(qsizetype count);

    qsizetype maxLines_;
    qint64 dropped_ = 0;
    qsizetype bytes_ = 0;
    QList<QByteArray> lines_; // encoded, so that reading any one line costs the same
    struct Sender {
        QByteArray signedOn; // encoded; empty: not the signed-on user's
        quint64 signOn = 0;
    };
    QList<Sender> senders_; // one for each of lines_
};

} // namespace chatclient
