#include "player/audiooutput.h"

#include "player/nulloutput.h"
#include "player/systemoutput.h"
#include "player/wavfileoutput.h"

#include <QFile>
#include <QFileInfo>

namespace player {

std::unique_ptr<AudioOutput> createAudioOutput(const QString& choice, QString* warning) {
    if (choice == QLatin1String("null"))
        return std::make_unique<NullOutput>();
    if (choice.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive)) {
        // Tried now, so that a file that cannot be written is said at start, not at the
        // first song; nothing is changed in a file that exists, and none is left behind.
        const bool existed = QFileInfo::exists(choice);
        QFile file(choice);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            if (warning)
                *warning = QStringLiteral("cannot write %1: %2").arg(choice, file.errorString());
            return nullptr;
        }
        file.close();
        if (!existed)
            file.remove();
        return std::make_unique<WavFileOutput>(choice, true);
    }

    if (choice != QLatin1String("system")) {
        if (warning)
            *warning = QStringLiteral("unknown audio output \"%1\" (system, null or a .wav file)")
                           .arg(choice);
        return nullptr;
    }
    // Probing now makes a machine without sound fall back before the first song.
    auto system = std::make_unique<SystemOutput>();
    if (system->open(44100, 2)) {
        system->close();
        return system;
    }
    if (warning)
        *warning = QStringLiteral("%1; playing to the null output").arg(system->error());
    return std::make_unique<NullOutput>();
}

} // namespace player
