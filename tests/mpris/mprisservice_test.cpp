// The interface on a private bus, seen through a second connection as a media panel
// sees it: actions become commands, and changes arrive as signals without any call, also
// the end of a song, which the player reports from its own thread.

#include "mpris/mprisservice.h"
#include "player/nulloutput.h"
#include "player/songplayer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include "support/childprocess.h"

#include <csignal>
#include <functional>
#include <memory>

namespace {

const QString kService = QStringLiteral("org.mpris.MediaPlayer2.quorvel");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

bool run(const QString& program, const QStringList& args) {
    return testsupport::runProgram(program, args);
}

// Pumps events until done() holds; the bound only keeps a fault from hanging the run.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

} // namespace

// Keeps every PropertiesChanged of the player interface.
class ChangeRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QVariantMap> changes;

    bool saw(const QString& property, const QVariant& value) const {
        for (const QVariantMap& c : changes)
            if (c.contains(property) && c.value(property) == value)
                return true;
        return false;
    }

  public slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList&) {
        if (interface == kPlayer)
            changes << changed;
    }
};

namespace {

class MprisServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"dbus-daemon", "sox", "lame"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is missing";
        const QString wav = dir_.filePath("tone.wav");
        ASSERT_TRUE(run("sox", {"-n", "-r", "44100", "-c", "2", wav, "synth", "1", "sine", "440"}));
        ASSERT_TRUE(run("lame", {"--quiet", wav, dir_.filePath("Love Song.mp3")}));

        ASSERT_TRUE(bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"}, {}));
        QByteArray printed;
        ASSERT_TRUE(waitFor([&] {
            printed += bus_.takeOutput();
            return printed.contains('\n') || !bus_.isRunning();
        }));
        address_ = QString::fromLocal8Bit(printed.left(printed.indexOf('\n'))).trimmed();
        client_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address_, QStringLiteral("panel")));
        ASSERT_TRUE(client_->isConnected());
        ASSERT_TRUE(client_->connect(kService, kPath, "org.freedesktop.DBus.Properties",
                                     "PropertiesChanged", &recorder_,
                                     SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
    }

    void TearDown() override {
        client_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
        QDBusConnection::disconnectFromBus(QStringLiteral("player"));
        QDBusConnection::disconnectFromBus(QStringLiteral("second"));
        bus_.stop(SIGKILL);
    }

    // A service whose commands act on the player as the chat commands would; `songTags` as
    // the program gives it (the player's own, else the index's).
    std::unique_ptr<mpris::MprisService>
    makeService(const QString& connection, std::function<player::SongTags()> songTags = {}) {
        auto service = std::make_unique<mpris::MprisService>(
            mpris::MprisDeps{player_,
                             [this](const QString& command) {
                                 commands_ << command;
                                 if (command == ".pause")
                                     player_.pause();
                                 else if (command == ".resume")
                                     player_.play();
                                 else if (command.startsWith(".vol "))
                                     player_.setVolume(command.mid(5).toInt() * 25 - 2500);
                             },
                             {},
                             QStringLiteral("org.example.quorvel"),
                             {},
                             {},
                             [this] { return dir_.path(); },
                             [this](const QString& name) { opened_ << name; },
                             std::move(songTags)});
        QString why;
        EXPECT_TRUE(service->registerOn(QDBusConnection::connectToBus(address_, connection), &why))
            << why.toStdString();
        return service;
    }

    // The service answers on this same thread, so a blocking call (QDBusInterface's
    // introspection too) could never be answered: call without blocking and pump events.
    QDBusMessage call(const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = client_->asyncCall(message);
        EXPECT_TRUE(waitFor([&] { return pending.isFinished(); })) << method.toStdString();
        return pending.reply();
    }

    QVariant property(const QString& name) {
        return call("org.freedesktop.DBus.Properties", "Get", {kPlayer, name})
            .arguments()
            .value(0)
            .value<QDBusVariant>()
            .variant();
    }

    QTemporaryDir dir_;
    testsupport::ChildProcess bus_;
    QString address_;
    std::unique_ptr<QDBusConnection> client_;
    ChangeRecorder recorder_;
    QStringList commands_;
    QStringList opened_; // songs that OpenUri had played
    player::SongPlayer player_{std::make_unique<player::NullOutput>()};
};

TEST_F(MprisServiceTest, ActionsRunCommandsAndChangesArriveUnasked) {
    auto service = makeService("player");
    EXPECT_EQ(service->serviceName(), kService);

    // Repeated until the end is wanted, so that a slow machine cannot end it early.
    player_.setPlayCount(0);
    ASSERT_TRUE(player_.open(dir_.filePath("Love Song.mp3")));
    ASSERT_TRUE(waitFor([&] { return recorder_.saw("PlaybackStatus", "Playing"); }));
    QVariantMap metadata;
    property("Metadata").value<QDBusArgument>() >> metadata;
    EXPECT_EQ(metadata.value("xesam:title").toString(), "Love Song");

    struct Step {
        const char* method;
        const char* command;
        const char* status;
    };
    const Step steps[] = {
        {"PlayPause", ".pause", "Paused"},
        {"PlayPause", ".resume", "Playing"},
        {"Pause", ".pause", "Paused"},
        {"Play", ".resume", "Playing"},
    };
    for (const Step& step : steps) {
        commands_.clear();
        recorder_.changes.clear();
        EXPECT_EQ(call(kPlayer, step.method).type(), QDBusMessage::ReplyMessage) << step.method;
        ASSERT_TRUE(waitFor([&] { return recorder_.saw("PlaybackStatus", step.status); }))
            << step.method;
        EXPECT_EQ(commands_, QStringList{step.command}) << step.method;
    }

    EXPECT_EQ(call("org.freedesktop.DBus.Properties", "Set",
                   {kPlayer, "Volume", QVariant::fromValue(QDBusVariant(0.25))})
                  .type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([&] { return recorder_.saw("Volume", 0.25); }));
    EXPECT_EQ(commands_.last(), ".vol 25");

    // The song ends by itself: the player's thread reports it, nobody calls.
    recorder_.changes.clear();
    player_.setPlayCount(1);
    ASSERT_TRUE(waitFor([&] { return recorder_.saw("PlaybackStatus", "Stopped"); }));

    // A second player on the same bus takes a name of its own.
    auto second = makeService("second");
    EXPECT_EQ(second->serviceName(), kService + QStringLiteral(".instance") +
                                         QString::number(QCoreApplication::applicationPid()));

    // Gone while the player still plays and reports: nothing reaches the old service.
    second.reset();
    player_.play();
    service.reset();
    player_.pause();
    QCoreApplication::processEvents();
}

// The panel seeks by an offset; one beyond the song's end is the next song, as the interface
// has it. The desktop learns every kind of song the player takes.
TEST_F(MprisServiceTest, SeekPastTheEndIsNextAndEveryKindOfSongIsOffered) {
    auto service = makeService("player");
    player_.setPlayCount(0);
    ASSERT_TRUE(player_.open(dir_.filePath("Love Song.mp3"))); // one second long
    player_.pause();
    ASSERT_TRUE(waitFor([&] { return player_.knownDuration() > 0; }));
    const struct {
        qlonglong offsetMicros;
        const char* command;
    } seeks[] = {{300000, ".seek +0.3"}, {-5000000, ".seek -5"}, {5000000, ".next"}};
    for (const auto& seek : seeks) {
        commands_.clear();
        EXPECT_EQ(call(kPlayer, "Seek", {seek.offsetMicros}).type(), QDBusMessage::ReplyMessage);
        ASSERT_TRUE(waitFor([&] { return !commands_.isEmpty(); })) << seek.command;
        EXPECT_EQ(commands_, QStringList{seek.command});
    }

    const QStringList types = call("org.freedesktop.DBus.Properties", "Get",
                                   {"org.mpris.MediaPlayer2", "SupportedMimeTypes"})
                                  .arguments()
                                  .value(0)
                                  .value<QDBusVariant>()
                                  .variant()
                                  .toStringList();
    for (const char* type : {"audio/mpeg", "audio/flac", "audio/ogg", "audio/opus"})
        EXPECT_TRUE(types.contains(QLatin1String(type))) << type;
    EXPECT_EQ(QSet<QString>(types.begin(), types.end()).size(), types.size());
}

// Tags the index learns after the song started reach the panel once the service is told.
TEST_F(MprisServiceTest, TagsLearnedAfterTheSongStartedAreSent) {
    player::SongTags indexed; // none yet: the title is the file's name
    auto service = makeService("player", [&] { return indexed; });
    const auto sentTitle = [&](const QString& title) {
        for (const QVariantMap& c : recorder_.changes) {
            QVariantMap metadata;
            c.value("Metadata").value<QDBusArgument>() >> metadata;
            if (metadata.value("xesam:title").toString() == title)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(player_.open(dir_.filePath("Love Song.mp3")));
    ASSERT_TRUE(waitFor([&] { return sentTitle("Love Song"); }));
    indexed = {"Winter Café", "Marlene Quist", "Nordlicht", 1};
    service->shownChanged();
    ASSERT_TRUE(waitFor([&] { return sentTitle("Winter Café"); }));
    QVariantMap metadata;
    property("Metadata").value<QDBusArgument>() >> metadata;
    EXPECT_EQ(metadata.value("xesam:artist").toStringList(), QStringList{"Marlene Quist"});
    player_.stop();
}

// OpenUri plays a song of the music folder and refuses anything else with an error.
TEST_F(MprisServiceTest, OpenUriPlaysOnlyTheMusicFolder) {
    auto service = makeService("player");
    QTemporaryDir outside;
    QFile(outside.filePath("Love Song.mp3")).open(QIODevice::WriteOnly);
    const QString inside = QUrl::fromLocalFile(dir_.filePath("Love Song.mp3")).toString();
    const struct {
        QString uri;
        bool plays;
    } cases[] = {
        {inside, true},
        {QUrl::fromLocalFile(outside.filePath("Love Song.mp3")).toString(), false},
        {QStringLiteral("file://") + dir_.path() + QStringLiteral("/../") +
             QFileInfo(outside.path()).fileName() + QStringLiteral("/Love%20Song.mp3"),
         false},
        {QUrl::fromLocalFile(dir_.filePath("missing.mp3")).toString(), false},
        {QUrl::fromLocalFile(dir_.path()).toString(), false},
        {QStringLiteral("http://127.0.0.1/Love%20Song.mp3"), false},
        {dir_.filePath("Love Song.mp3"), false}, // a path, not an address
    };
    for (const auto& c : cases) {
        opened_.clear();
        const QDBusMessage answer = call(kPlayer, "OpenUri", {c.uri});
        EXPECT_EQ(answer.type(), c.plays ? QDBusMessage::ReplyMessage : QDBusMessage::ErrorMessage)
            << c.uri.toStdString();
        if (!c.plays)
            EXPECT_EQ(answer.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
        // The song starts after the answer, as the other actions' commands run.
        if (c.plays)
            EXPECT_TRUE(waitFor([&] { return !opened_.isEmpty(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(opened_, c.plays ? QStringList{"Love Song.mp3"} : QStringList())
            << c.uri.toStdString();
    }
}

} // namespace

#include "mprisservice_test.moc"
