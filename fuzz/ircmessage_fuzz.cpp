// The IRC message parser on arbitrary lines, and what is written from what it reads: no
// field can end a line or add one.

#include "irc/message.h"

#include "fuzz/memoryfile.h"

#include <algorithm>
#include <cctype>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView line(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<irc::Message> message = irc::parseMessage(line)) {
        FUZZ_REQUIRE(!message->command.isEmpty());
        const QByteArray written = irc::serializeMessage(*message);
        FUZZ_REQUIRE(!written.contains('\r') && !written.contains('\n') && !written.contains('\0'));
        const std::optional<irc::Message> again = irc::parseMessage(written);
        // A command as servers send them (letters or digits) comes back as it was.
        const bool word = std::all_of(message->command.begin(), message->command.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c));
        });
        FUZZ_REQUIRE(!word || (again && again->command == message->command));
        for (const auto& [name, value] : message->tags)
            // A NUL has no escape of its own: it comes back a blank.
            FUZZ_REQUIRE(irc::unescapeTagValue(irc::escapeTagValue(value)) ==
                         QByteArray(value).replace('\0', ' '));
        irc::nickFromPrefix(message->prefix);
        irc::userFromPrefix(message->prefix);
        irc::hostFromPrefix(message->prefix);
        irc::ctcpActionText(message->param(1));
        irc::parseCapList(message->param(message->params.size() - 1));
    }
    const QByteArray text = line.toByteArray();
    for (const int most : {4, 17, 400}) {
        const QList<QByteArray> pieces = irc::splitUtf8(text, most);
        FUZZ_REQUIRE(pieces.join() == text);
        for (const QByteArray& piece : pieces)
            FUZZ_REQUIRE(piece.size() <= most);
    }
    irc::isValidNick(line);
    return 0;
}
