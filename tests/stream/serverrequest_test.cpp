#include "stream/icecastuplink.h"
#include "stream/serverrequest.h"

#include <gtest/gtest.h>

namespace {

using stream::AnswerReader;
using stream::readAnswer;
using stream::titleRequest;
using State = AnswerReader::State;

TEST(ServerRequest, AnswersAreReadOrRefused) {
    const struct {
        const char* raw;
        int status; // 0: not an answer
        const char* body;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<return>1</return>", 200,
         "<return>1</return>"},
        {"HTTP/1.1 401 Authentication Required\r\n\r\n", 401, ""},
        {"HTTP/1.0 200 OK\r\n\r\nbody\r\n\r\nwith a blank line", 200,
         "body\r\n\r\nwith a blank line"},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n", 0, ""}, // cut short
        {"ICY 200 OK\r\n\r\n", 0, ""},
        {"HTTP/1.0 abc\r\n\r\n", 0, ""},
        {"\x16\x03\x01\x02\x00\x01", 0, ""}, // a TLS alert or hello
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        const auto answer = readAnswer(QByteArray(c.raw));
        ASSERT_EQ(answer.has_value(), c.status != 0) << c.raw;
        if (answer) {
            EXPECT_EQ(answer->status, c.status) << c.raw;
            EXPECT_EQ(answer->body, QByteArray(c.body)) << c.raw;
        }
    }
}

// An answer read as it comes: whole, or a byte at a time as a server that trickles sends it,
// with the same verdict; a header or a body past its bound is refused as soon as it is
// known, however much more would follow.
TEST(ServerRequest, AnswersAreReadWithinBounds) {
    const struct {
        const char* what;
        QByteArray raw;
        bool thenClosed; // the server closes after `raw`
        State state;
        int status;
        QByteArray body; // or, for Bad, a word of why
    } cases[] = {
        {"a length", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbodyAND MORE", false,
         State::Done, 200, "body"},
        {"a length, case apart", "HTTP/1.1 200 OK\r\ncontent-LENGTH:2\r\n\r\nok", false,
         State::Done, 200, "ok"},
        {"until the end", "HTTP/1.0 200 OK\r\n\r\n{\"icestats\":{}}", true, State::Done, 200,
         "{\"icestats\":{}}"},
        {"still coming", "HTTP/1.0 200 OK\r\n\r\n{\"ices", false, State::More, 0, ""},
        {"a header cut short", "HTTP/1.0 200 OK\r\nContent-", true, State::Bad, 0, "cut short"},
        {"a body cut short", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nabc", true,
         State::Bad, 0, "cut short"},
        {"garbage", "\x16\x03\x01 hello", false, State::Bad, 0, "not an HTTP answer"},
        {"garbage at once", "X", false, State::Bad, 0, "not an HTTP answer"},
        {"a status that is no number", "HTTP/1.0 2x0 OK\r\n\r\n", false, State::Bad, 0,
         "not an HTTP answer"},
        {"a header past its bound", "HTTP/1.0 200 OK\r\nX: " + QByteArray(300, 'a'), false,
         State::Bad, 0, "header of more than"},
        {"a body past its bound", "HTTP/1.0 200 OK\r\n\r\n" + QByteArray(300, 'a'), false,
         State::Bad, 0, "answer of more than"},
        {"a length past the bound", "HTTP/1.0 200 OK\r\nContent-Length: 500000000\r\n\r\n",
         false, State::Bad, 0, "answer of more than"},
        {"a length that is no number", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n",
         false, State::Bad, 0, "bad length"},
    };
    for (const auto& c : cases) {
        for (const bool trickled : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (trickled ? ", a byte at a time" : ", whole"));
            AnswerReader reader(256, 200);
            if (trickled) {
                for (const char byte : c.raw)
                    reader.feed(QByteArrayView(&byte, 1));
            } else {
                reader.feed(c.raw);
            }
            if (c.thenClosed)
                reader.closed();
            ASSERT_EQ(reader.state(), c.state) << reader.why().toStdString();
            if (c.state == State::Done) {
                EXPECT_EQ(reader.answer().status, c.status);
                EXPECT_EQ(reader.answer().body, c.body);
            } else if (c.state == State::Bad) {
                EXPECT_TRUE(reader.why().contains(QString::fromLatin1(c.body)))
                    << reader.why().toStdString();
            }
        }
    }
}

// The source login's answer: what cannot be mended by trying again is refused, with the
// server's own words; a server in trouble is tried again.
TEST(ServerRequest, LoginAnswersAreToldApart) {
    using Opened = stream::Uplink::Opened;
    const struct {
        int status;
        const char* reason;
        Opened verdict;
        const char* words;
    } cases[] = {
        {200, "OK", Opened::Ok, ""},
        {401, "Authentication Required", Opened::Refused, "a wrong password"},
        {403, "Mountpoint in use", Opened::Refused, "(403 Mountpoint in use)"},
        {404, "Not Found", Opened::Refused, "does not take a source at the mount /live"},
        {409, "Conflict", Opened::Refused, "the mount /live (409 Conflict)"},
        {500, "Internal Server Error", Opened::Lost, "in trouble (500 Internal Server Error)"},
        {503, "\x1b[31mBusy\r", Opened::Lost, "(503 ?[31mBusy?)"},
        {405, "", Opened::Refused, "does not take the stream (405)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        QString why;
        EXPECT_EQ(stream::loginVerdict({c.status, c.reason, {}}, QStringLiteral("/live"), &why),
                  c.verdict);
        EXPECT_TRUE(why.contains(QLatin1String(c.words))) << why.toStdString();
    }
}

// The mount as the server names it and the title in UTF-8, each one query value.
TEST(ServerRequest, TitlesGoAsOneQueryValueEach) {
    EXPECT_EQ(titleRequest(QStringLiteral("/live"), QStringLiteral("Bob - Béta ☂")),
              QByteArray("/admin/metadata?mode=updinfo&mount=%2Flive&song=Bob%20-%20B%C3%A9ta%20"
                         "%E2%98%82&charset=UTF-8"));
    EXPECT_EQ(titleRequest(QStringLiteral("/na%20me"), QStringLiteral("A&B=C?#'")),
              QByteArray("/admin/metadata?mode=updinfo&mount=%2Fna%20me&song=A%26B%3DC%3F%23%27"
                         "&charset=UTF-8"));
}

} // namespace
