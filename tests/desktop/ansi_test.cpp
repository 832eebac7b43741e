#include "desktop/ansi.h"

#include <gtest/gtest.h>

namespace {

TEST(Ansi, RoundTripsTheCodePageAndReplacesTheRest) {
    const QString text = QStringLiteral("«¬» Quorvel Player ¬ \\›y Vundo mp³ é €");
    const QByteArray bytes = desktop::toAnsi(text);
    EXPECT_EQ(bytes.size(), text.size());
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(0)), 0xAB);
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(bytes.indexOf("y Vundo") - 1)), 0x9B);
    EXPECT_EQ(desktop::fromAnsi(bytes), text);
    EXPECT_EQ(desktop::toAnsi(QStringLiteral("日本")), QByteArray("??"));
    EXPECT_EQ(desktop::fromAnsi(QByteArray("\x81", 1)), QString(QChar(0x81)));
}

} // namespace
