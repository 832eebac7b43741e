// Qt's network library is mapped only once the program makes a connection: on a local room it
// never is.
#include "support/quorvelprocess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using testsupport::QuorvelProcess;

const QString kProgram = QStringLiteral(QUORVEL_PROGRAM);

bool maps(qint64 pid, const char* library) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

TEST(NetworkModules, MappedOnlyOnceAConnectionIsMade) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString settings = work.filePath(QStringLiteral("mp3.ini"));
    {
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[mp3dir]\ndir=" + QFile::encodeName(work.path()) + "\n");
    }
    const QStringList console{"--console", "--audio", "null", "--nick", "Carl", "--settings",
                              settings};
    {
        QuorvelProcess local(kProgram, console, work.path());
        ASSERT_TRUE(local.start());
        ASSERT_GE(local.waitForOut([](const QString& l) { return l.contains("loaded ¬"); }), 0)
            << local.transcript().toStdString();
        QThread::msleep(500);
        for (const char* library : {"libQt6Network", "quorvel-irc-net", "quorvel-stream-net"})
            EXPECT_FALSE(maps(local.pid(), library)) << library;
    }
    // A room on a server that is not there: the link is tried, so its module is loaded.
    QuorvelProcess onIrc(kProgram, QStringList{"--irc", "irc://127.0.0.1:1/room"} + console,
                         work.path());
    ASSERT_TRUE(onIrc.start());
    bool mapped = false;
    for (int i = 0; i < 100 && !mapped; ++i, QThread::msleep(50))
        mapped = maps(onIrc.pid(), "quorvel-irc-net") && maps(onIrc.pid(), "libQt6Network");
    EXPECT_TRUE(mapped) << onIrc.transcript().toStdString();
    EXPECT_FALSE(maps(onIrc.pid(), "quorvel-stream-net"));
}

} // namespace
