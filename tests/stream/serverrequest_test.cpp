#include "stream/serverrequest.h"

#include <gtest/gtest.h>

namespace {

using stream::readAnswer;
using stream::titleRequest;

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
