#include "commandfixture.h"

#include <QRandomGenerator>

namespace {

// Random lines, many of them command words with odd arguments, must never crash or
// hang the dispatcher. Waits are scripted, so the whole run takes seconds.
TEST_F(CommandTest, RandomLinesNeverCrash) {
    addSongs({QStringLiteral("one.mp3"), QStringLiteral("two.mp3"), QStringLiteral("three.mp3")});
    room->join(QStringLiteral("Bob"));
    time.step = 0.5; // waits are quick in scripted time
    QRandomGenerator rng(12345);
    // Every word of the command table but the two that never come back here: ".exit" ends
    // the program and ".pa" plays until another pass takes over (their own tests run them).
    QStringList words{".", "", "x", ".PLAY", ".play?"};
    for (const commands::CommandHelp& command : commands::CommandHelpList()) {
        if (command.word != QLatin1String(".exit") && command.word != QLatin1String(".pa"))
            words << command.word;
    }
    ASSERT_TRUE(words.contains(QStringLiteral(".seek")));
    auto randomText = [&](int maxLength) {
        QString s;
        const int n = rng.bounded(maxLength + 1);
        for (int i = 0; i < n; ++i) {
            switch (rng.bounded(4)) {
            case 0:
                s += QChar(char16_t(rng.bounded(0x20)));
                break; // control characters
            case 1:
                s += QChar(char16_t(0x20 + rng.bounded(0x5f)));
                break; // printable ASCII
            case 2:
                s += QChar(char16_t(0xa0 + rng.bounded(0x2000)));
                break;
            default:
                s += QLatin1Char(" .0123456789-"[rng.bounded(13)]);
                break;
            }
        }
        return s;
    };
    for (int i = 0; i < 10000; ++i) {
        QString line;
        const int shape = rng.bounded(10);
        if (shape < 7)
            line = words.at(rng.bounded(words.size())) +
                   (rng.bounded(2) ? QStringLiteral(" ") : QString()) + randomText(12);
        else if (shape < 9)
            line = randomText(40);
        else
            line = QStringLiteral(".play ") + QString(10000, QLatin1Char('a' + rng.bounded(26)));
        player.durationValue = rng.bounded(2) ? rng.bounded(400.0) : 0.0;
        type(line);
        if (i % 500 == 0)
            said();
    }
    EXPECT_EQ(end.ends, 0);
}

} // namespace
