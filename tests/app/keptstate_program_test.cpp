// The program ended every way there is, then started again: it picks up where it left off.
#include "support/icecastserver.h"
#include "support/ircpeer.h"
#include "support/quorvelprocess.h"
#include "support/tonelistener.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using testsupport::QuorvelProcess;

const QString kProgram = QStringLiteral(QUORVEL_PROGRAM);

enum class End { Kill, Term, Exit };

class KeptStateProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"sox", "lame"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(work.isValid());
        songs = work.filePath(QStringLiteral("songs"));
        ASSERT_TRUE(QDir().mkpath(songs));
        const QString wav = work.filePath(QStringLiteral("tone.wav"));
        ASSERT_TRUE(
            testsupport::runProgram(QStringLiteral("sox"), {"-n", "-r", "22050", "-c", "1", wav,
                                                            "synth", "30", "sine", "440"}));
        for (const char* name : {"Long", "One", "Two", "Three"})
            ASSERT_TRUE(testsupport::runProgram(
                QStringLiteral("lame"),
                {"--quiet", "-b", "32", wav, songs + QLatin1Char('/') + name + ".mp3"}));
        settings = work.filePath(QStringLiteral("mp3.ini"));
        writeSettings({});
    }

    void writeSettings(const QByteArray& more) {
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[mp3dir]\ndir=" + QFile::encodeName(songs) + "\n" + more);
    }

    void start(const QProcessEnvironment& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), work.filePath(QStringLiteral("state")));
        env.insert(extra);
        player = std::make_unique<QuorvelProcess>(
            kProgram,
            QStringList{"--console", "--audio", "null", "--nick", "Carl", "--settings", settings},
            songs, env);
        ASSERT_TRUE(player->start());
        loadedAt = player->waitForOut([](const QString& l) { return l.contains("loaded ¬"); });
        ASSERT_GE(loadedAt, 0) << player->transcript().toStdString();
    }

    // Types the line and waits for the player's line from then on (from line `from` when
    // given) that holds `answer`.
    QString say(const QString& line, const QString& answer, int from = -1) {
        const int mark = from >= 0 ? from : int(player->out().size());
        if (!line.isEmpty())
            player->type(line);
        const int at = player->waitForOut(
            [&](const QString& l) { return l.startsWith("Carl:\t«¬»") && l.contains(answer); },
            mark, 15000);
        EXPECT_GE(at, 0) << line.toStdString() << "\n" << player->transcript().toStdString();
        return at >= 0 ? player->out().at(at) : QString();
    }

    // The /player line's state and position.
    std::pair<QString, double> playerState() {
        const int mark = int(player->out().size());
        player->type(QStringLiteral("/player"));
        const int at =
            player->waitForOut([](const QString& l) { return l.startsWith("# player "); }, mark);
        EXPECT_GE(at, 0) << player->transcript().toStdString();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("file=(.*) state=(\\w+) .* position=([0-9.]+)"))
                .match(at >= 0 ? player->out().at(at) : QString());
        EXPECT_TRUE(m.hasMatch());
        EXPECT_EQ(m.captured(1), songs + QStringLiteral("/Long.mp3"));
        return {m.captured(2), m.captured(3).toDouble()};
    }

    // The kept state file (not one being written, nor one set aside); "" while there is none.
    QString keptFile() const {
        const QDir dir(work.filePath(QStringLiteral("state/quorvel")));
        const QStringList files =
            dir.entryList({QStringLiteral("state-*")}, QDir::Files)
                .filter(QRegularExpression(QStringLiteral("^state-[0-9a-f]{16}$")));
        return files.size() == 1 ? dir.filePath(files.first()) : QString();
    }

    // The kept state file's text, once it holds every one of `lines` (checked by the test).
    QString keptOnceItHolds(const QStringList& lines) {
        QString text;
        const bool held = testsupport::waitUntil(
            [&] {
                QFile file(keptFile());
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                text = QString::fromUtf8(file.readAll());
                for (const QString& l : lines)
                    if (!QRegularExpression(QLatin1Char('^') + l + QLatin1Char('$'),
                                            QRegularExpression::MultilineOption)
                             .match(text)
                             .hasMatch())
                        return false;
                return true;
            },
            10000);
        EXPECT_TRUE(held) << "not kept: " << lines.join(' ').toStdString() << "\n"
                          << text.toStdString();
        return text;
    }

    void end(End how) {
        switch (how) {
        case End::Kill:
            ::kill(pid_t(player->pid()), SIGKILL);
            ASSERT_TRUE(player->waitForExit());
            break;
        case End::Term:
            ::kill(pid_t(player->pid()), SIGTERM);
            ASSERT_TRUE(player->waitForExit());
            EXPECT_EQ(player->exitCode(), 0);
            break;
        case End::Exit:
            say(QStringLiteral(".exit"), QStringLiteral("unloaded ¬"));
            ASSERT_TRUE(player->waitForExit());
            break;
        }
        player.reset();
    }

    QTemporaryDir work;
    QString songs;
    QString settings;
    std::unique_ptr<QuorvelProcess> player;
    int loadedAt = -1;
};

struct EndCase {
    const char* name;
    End end;
    bool paused;
};

class EveryEnd : public KeptStateProgram, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EveryEnd, TheSongGoesOnFromItsPlaceThenTheQueueInOrder) {
    const EndCase& c = GetParam();
    start();
    say(QStringLiteral(".play long"), QStringLiteral("[Long]"));
    for (const char* name : {"one", "two", "three"})
        say(QStringLiteral(".q ") + QLatin1String(name), QStringLiteral(" in queue)"));
    say(QStringLiteral(".seek 0:20"), QStringLiteral("position: 00:20"));
    if (c.paused)
        say(QStringLiteral(".pause"), QStringLiteral("Paused"));
    keptOnceItHolds({"song=Long.mp3", "position=2[0-9].*", "queued=Three.mp3",
                     c.paused ? "paused=1" : "paused=0"});
    end(c.end);

    start();
    const QString line = say(QString(), QStringLiteral("picked up"), loadedAt);
    EXPECT_TRUE(line.contains(QRegularExpression(
        c.paused ? QStringLiteral("picked up \\[Long\\] at 00:2[0-2], paused, 3 in queue$")
                 : QStringLiteral("picked up \\[Long\\] at 00:2[0-3], 3 in queue$"))))
        << line.toStdString();
    const auto [state, position] = playerState();
    EXPECT_EQ(state, c.paused ? QStringLiteral("paused") : QStringLiteral("playing"));
    EXPECT_GE(position, 19.9);
    EXPECT_LE(position, c.paused ? 20.6 : 25.0);

    const int mark = int(player->out().size());
    player->type(QStringLiteral(".q?"));
    ASSERT_GE(player->waitForOut([](const QString& l) { return l.contains("3) [Three]"); }, mark),
              0);
    EXPECT_TRUE(player->out().mid(mark).join('\n').contains(
        QRegularExpression(QStringLiteral("1\\) \\[One\\].*\n.*2\\) \\[Two\\].*\n.*3\\) "))))
        << player->transcript().toStdString();
    if (c.paused)
        say(QStringLiteral(".resume"), QStringLiteral("Resumed"));
    say(QStringLiteral(".seek 0:29"), QStringLiteral("position: 00:29"));
    say(QString(), QStringLiteral("playing [One]"));
    EXPECT_TRUE(player->err().filter(QStringLiteral("kept state")).isEmpty())
        << player->transcript().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ends, EveryEnd,
                         ::testing::Values(EndCase{"KilledPlaying", End::Kill, false},
                                           EndCase{"TerminatedPlaying", End::Term, false},
                                           EndCase{"ExitPlaying", End::Exit, false},
                                           EndCase{"KilledPaused", End::Kill, true},
                                           EndCase{"ExitPaused", End::Exit, true}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(KeptStateProgram, AShuffledPassGoesOnInItsOrder) {
    start();
    say(QStringLiteral(".shuffle"), QStringLiteral("shuffle now enabled"));
    const QString first = say(QStringLiteral(".pa"), QStringLiteral("playing [ "));
    say(QStringLiteral(".seek 0:20"), QStringLiteral("position: 00:20"));
    const QString kept = keptOnceItHolds({"pass=folder", "shuffle=1", "position=2[0-9].*"});
    end(End::Kill);

    // The song after this one in the kept order; the list is sorted by name.
    const QStringList list{"Long.mp3", "One.mp3", "Three.mp3", "Two.mp3"};
    const QRegularExpressionMatch order =
        QRegularExpression(QStringLiteral("^order=(.*)$"), QRegularExpression::MultilineOption)
            .match(kept);
    const QRegularExpressionMatch step =
        QRegularExpression(QStringLiteral("^step=(\\d+)$"), QRegularExpression::MultilineOption)
            .match(kept);
    ASSERT_TRUE(order.hasMatch() && step.hasMatch()) << kept.toStdString();
    QList<int> positions;
    for (const QString& run : order.captured(1).split(QLatin1Char(','))) {
        const int first = run.section(QLatin1Char('-'), 0, 0).toInt();
        const int last =
            run.contains(QLatin1Char('-')) ? run.section(QLatin1Char('-'), 1).toInt() : first;
        for (int p = first; p <= last; ++p)
            positions << p;
    }
    ASSERT_EQ(positions.size(), 4) << kept.toStdString();
    const int at = step.captured(1).toInt();
    ASSERT_LT(at, 3);
    const QString now = list.at(positions.at(at));
    const QString next = list.at(positions.at(at + 1));
    EXPECT_TRUE(first.contains(now)) << first.toStdString();

    start();
    const QString line = say(QString(), QStringLiteral("picked up"), loadedAt);
    EXPECT_TRUE(
        line.contains(QStringLiteral("picked up [") + now.chopped(4) + QStringLiteral("] at 00:2")))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral(", all songs, shuffle"))) << line.toStdString();
    say(QStringLiteral(".next"), QStringLiteral("playing [ ") + next + QStringLiteral(" ]"));
}

TEST_F(KeptStateProgram, ListenAlongIsBackOnTheAirByItself) {
    QUORVEL_SKIP_WITHOUT_ICECAST();
    testsupport::IcecastServer server;
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    writeSettings("[listen]\nserver=" + server.sourceUrl().toUtf8() + "\n");
    QProcessEnvironment password;
    password.insert(QStringLiteral("QUORVEL_LISTEN_PASSWORD"),
                    QString::fromUtf8(server.sourcePassword()));
    const auto onTheAir = [&] {
        for (int i = 0; i < 50; ++i) {
            if (say(QStringLiteral(".listen?"), QStringLiteral("listen along: "))
                    .contains(QStringLiteral(", connected, ")))
                return true;
            QThread::msleep(200);
        }
        return false;
    };
    start(password);
    say(QStringLiteral(".listen"), QStringLiteral("listen along: ") + server.listenUrl());
    ASSERT_TRUE(onTheAir()) << player->transcript().toStdString();
    say(QStringLiteral(".play long"), QStringLiteral("[Long]"));
    keptOnceItHolds({"listen=1", "song=Long.mp3"});
    end(End::Kill);

    start(password);
    const QString line = say(QString(), QStringLiteral("picked up"), loadedAt);
    EXPECT_TRUE(line.endsWith(QStringLiteral(", listen along: ") + server.listenUrl()))
        << line.toStdString();
    ASSERT_TRUE(onTheAir()) << player->transcript().toStdString();
    // A listener hears the song again, without anyone typing ".listen".
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        return;
    testsupport::ToneListener listener(server.listenUrl());
    ASSERT_TRUE(listener.started());
    EXPECT_GE(listener.waitFor(440, 10000), 0) << server.log().toStdString();
}

TEST_F(KeptStateProgram, ADamagedFileIsSetAsideAndTheStartIsClean) {
    start();
    say(QStringLiteral(".q long"), QStringLiteral("in queue)"));
    keptOnceItHolds({"song=Long.mp3"});
    end(End::Exit);
    const QString path = keptFile();
    ASSERT_FALSE(path.isEmpty());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.resize(file.size() / 2);
    }
    const QByteArray settingsBefore = [&] {
        QFile f(settings);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    start();
    say(QStringLiteral(".mp3s?"), QStringLiteral("total mp³'s [4]"));
    EXPECT_TRUE(player->out().filter(QStringLiteral("picked up")).isEmpty());
    const QStringList told = player->err().filter(QStringLiteral("kept state"));
    ASSERT_EQ(told.size(), 1) << player->transcript().toStdString();
    EXPECT_TRUE(told.first().contains(QStringLiteral("truncated"))) << told.first().toStdString();
    EXPECT_TRUE(told.first().contains(path + QStringLiteral(".damaged")));
    EXPECT_TRUE(QFile::exists(path + QStringLiteral(".damaged")));
    EXPECT_TRUE(player->isRunning());
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), settingsBefore) << "the settings are kept";
}

TEST_F(KeptStateProgram, TheSettingTurnsItOff) {
    writeSettings("RESUME=off\n");
    start();
    say(QStringLiteral(".play long"), QStringLiteral("[Long]"));
    QThread::msleep(800);
    end(End::Exit);
    EXPECT_FALSE(QDir(work.filePath(QStringLiteral("state/quorvel"))).exists());
    start();
    say(QStringLiteral(".mp3s?"), QStringLiteral("total mp³'s [4]"));
    EXPECT_TRUE(player->out().filter(QStringLiteral("picked up")).isEmpty());
}

} // namespace
