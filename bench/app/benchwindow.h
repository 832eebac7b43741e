#pragma once

// What the window benchmarks share: a tone song made with sox and lame, and the player window
// on the local room with a silent output at real-time pace, as the program builds it.

#include "app/form2.h"
#include "chatclient/chatclient.h"
#include "chatclient/localroom.h"
#include "commands/roomport.h"
#include "library/memorysettings.h"
#include "player/nulloutput.h"
#include "player/songplayer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <memory>

namespace bench {

inline bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// WORK/songs/tone.mp3, a 440 Hz tone of `seconds`, unless it is there already.
inline bool makeToneSong(const QString& work, int seconds) {
    QDir().mkpath(work + "/songs");
    const QString song = work + "/songs/tone.mp3";
    if (QFileInfo::exists(song))
        return true;
    const QString wav = work + "/tone.wav";
    return run("sox", {"-n", "-r", "44100", "-c", "2", wav, "synth", QString::number(seconds),
                       "sine", "440"}) &&
           run("lame", {"--quiet", "-b", "128", wav, song});
}

// The window on WORK/songs, its chat client signed on as "bench"; loaded by the caller.
struct BenchWindow {
    class NoEnd : public commands::ProgramEnd {
      public:
        void endNow() override {}
    };

    explicit BenchWindow(const QString& work)
        : client(room, QStringLiteral("bench")),
          player(std::make_unique<player::NullOutput>()) {
        settings.write("mp3dir", "dir", work + "/songs");
        form = std::make_unique<app::Form2>(app::Form2Deps{
            player, settings, end, roomPort, QStringLiteral("http://example.org")});
    }

    chatclient::LocalRoom room;
    chatclient::ChatClient client;
    player::SongPlayer player;
    library::MemorySettings settings;
    NoEnd end;
    commands::HostlinkRoom roomPort;
    std::unique_ptr<app::Form2> form;
};

} // namespace bench
