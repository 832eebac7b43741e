#include "player/audiooutput.h"

#include "player/nulloutput.h"
#include "player/systemoutput.h"
#include "player/wavfileoutput.h"

namespace player {

std::unique_ptr<AudioOutput> createAudioOutput(const QString& choice, QString* warning) {
    if (choice == QLatin1String("null"))
        return std::make_unique<NullOutput>();
    if (choice.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive))
        return std::make_unique<WavFileOutput>(choice, true);

    QString why;
    if (choice == QLatin1String("system")) {
        // Probing now makes a machine without sound fall back before the first song.
        auto system = std::make_unique<SystemOutput>();
        if (system->open(44100, 2)) {
            system->close();
            return system;
        }
        why = QStringLiteral("%1; playing to the null output").arg(system->error());
    } else {
        why = QStringLiteral("unknown audio output \"%1\"; playing to the null output").arg(choice);
    }
    if (warning)
        *warning = why;
    return std::make_unique<NullOutput>();
}

} // namespace player
