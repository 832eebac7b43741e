// The stream server's answers as the listen-along reader takes them: any bytes, whole or in
// the pieces the first byte picks, then the connection's end. Read whole or piece by piece,
// the verdict is the same; a body never passes its bound; what is read is then taken as the
// login's answer and as the status page.

#include "stream/icecastuplink.h"
#include "stream/serverrequest.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define ANSWER_REQUIRE(condition)                                                                  \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition);                   \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace {

constexpr qsizetype kMostHeader = 512;
constexpr qsizetype kMostBody = 4096;

stream::AnswerReader read(QByteArrayView bytes, qsizetype piece) {
    stream::AnswerReader reader(kMostHeader, kMostBody);
    for (qsizetype at = 0; at < bytes.size() && reader.state() == stream::AnswerReader::State::More;
         at += piece)
        reader.feed(bytes.sliced(at, std::min(piece, bytes.size() - at)));
    reader.closed();
    return reader;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);

    const stream::AnswerReader whole = read(bytes, bytes.size() + 1);
    const stream::AnswerReader pieces = read(bytes, piece);
    ANSWER_REQUIRE(whole.state() == pieces.state());
    ANSWER_REQUIRE(whole.state() != stream::AnswerReader::State::More);
    if (whole.state() == stream::AnswerReader::State::Bad) {
        ANSWER_REQUIRE(!whole.why().isEmpty());
        return 0;
    }
    const stream::ServerAnswer& answer = whole.answer();
    ANSWER_REQUIRE(answer.status == pieces.answer().status);
    ANSWER_REQUIRE(answer.body == pieces.answer().body);
    ANSWER_REQUIRE(answer.status >= 100 && answer.status <= 599);
    ANSWER_REQUIRE(answer.body.size() <= kMostBody);

    QString why;
    const stream::Uplink::Opened verdict =
        stream::loginVerdict(answer, QStringLiteral("/live"), &why);
    ANSWER_REQUIRE(verdict == stream::Uplink::Opened::Ok || !why.isEmpty());
    // The server's words reach the room: no line end, no control character among them.
    for (const QChar c : why)
        ANSWER_REQUIRE(c.unicode() >= 0x20 && c.unicode() != 0x7f);
    stream::listenersInStatus(answer.body, QStringLiteral("/live"));
    return 0;
}
