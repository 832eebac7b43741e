/*
 * Keeps a room's lines as encoded bytes, with a parallel list of who was signed on for each, and
 * presents them as the lines of a text control. append() adds at the end and dropFront() removes
 * from the top, keeping both lists, the byte total and the dropped count in step. Once that count
 * is above zero, the notice takes index 0 and each kept line sits one index further down.
 */
#include "chatclient/roomtext.h"

#include "desktop/ansi.h"

#include <algorithm>

namespace chatclient {

using desktop::fromAnsi;
using desktop::toAnsi;

namespace {

// The longest start of `line` whose encoding fits in `limit` bytes, never ending
// inside a surrogate pair.
QByteArray encodeCut(const QString& line, qsizetype limit) {
    QByteArray bytes = toAnsi(line);
    if (bytes.size() <= limit)
        return bytes;
    // Every character takes at least one byte, so no more than `limit` of them fit;
    // the fitting length is then found by halving.
    qsizetype low = 0;
    qsizetype high = std::min(line.size(), limit);
    while (low < high) {
        // Rounding up makes each pass shrink the range: with low 0 and high 1, rounding down would
        // try 0 for ever.
        const qsizetype mid = (low + high + 1) / 2;
        if (toAnsi(line.left(mid)).size() <= limit)
            low = mid;
        else
            high = mid - 1;
    }
    if (low > 0 && line.at(low - 1).isHighSurrogate())
        --low;
    return toAnsi(line.left(low));
}

} // namespace

RoomText::RoomText(qsizetype maxLines) : maxLines_(std::max<qsizetype>(1, maxLines)) {}

void RoomText::setMaxLines(qsizetype maxLines) {
    maxLines_ = std::max<qsizetype>(1, maxLines);
}

void RoomText::append(const QString& name, const QString& text, const QString& signedOn,
                      quint64 signOn) {
    lines_.append(encodeCut(name + QStringLiteral(":\t") + text, kMaxLineBytes));
    senders_.append({toAnsi(signedOn), signOn});
    bytes_ += lines_.last().size();
    constexpr qsizetype kBurstLinesFactor = 64;
    constexpr qsizetype kBurstBytes = 16 << 20;
    if (lines_.size() > kBurstLinesFactor * maxLines_)
        trim();
    // The byte bound drops one line at a time and stops at the line limit, so lines within the
    // limit stay however large they are.
    while (overLimit() && bytes_ > kBurstBytes)
        dropFront(1);
}

void RoomText::trim() {
    if (overLimit())
        dropFront(lines_.size() - maxLines_);
}

void RoomText::dropFront(qsizetype count) {
    for (qsizetype i = 0; i < count; ++i)
        bytes_ -= lines_.at(i).size();
    lines_.remove(0, count);
    senders_.remove(0, count);
    dropped_ += count;
}

QStringList RoomText::chatLines() const {
    QStringList out;
    out.reserve(lines_.size());
    for (const QByteArray& line : lines_)
        out.append(fromAnsi(line));
    return out;
}

qsizetype RoomText::lineCount() const {
    return lines_.size() + (dropped_ > 0 ? 1 : 0);
}

QByteArray RoomText::line(qsizetype index) const {
    if (dropped_ > 0) {
        if (index == 0)
            return droppedNotice(dropped_);
        --index;
    }
    return index >= 0 && index < lines_.size() ? lines_.at(index) : QByteArray();
}

QByteArray RoomText::signedOnName(qsizetype index, quint64 signOn) const {
    if (dropped_ > 0)
        --index; // the notice is nobody's
    // A name recorded under another sign-on counts as no match, even if the name is the same.
    if (index < 0 || index >= senders_.size() || senders_.at(index).signOn != signOn)
        return {};
    return senders_.at(index).signedOn;
}

QByteArray RoomText::text() const {
    QList<QByteArray> all;
    if (dropped_ > 0)
        all.append(droppedNotice(dropped_));
    all.append(lines_);
    return all.join("\r\n");
}

qsizetype RoomText::textLength() const {
    const qsizetype count = lineCount();
    if (count == 0)
        return 0;
    // Must equal text().size(), without building the text: kept lines of 5 and 7 bytes with no
    // notice give 2 + 12 = 14, as the last line has no CR LF.
    qsizetype length = (count - 1) * 2 + (dropped_ > 0 ? droppedNotice(dropped_).size() : 0);
    for (const QByteArray& line : lines_)
        length += line.size();
    return length;
}

// The chat monitor parses this exact wording to number its lines, so both must change together.
QByteArray RoomText::droppedNotice(qint64 count) {
    return '[' + QByteArray::number(count) + " earlier lines not kept]";
}

} // namespace chatclient
