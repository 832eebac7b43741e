#include "player/formatmodule.h"

#include "common/programmodule.h"

#include <string_view>

namespace player {

namespace {

// What tells one module from another.
struct ModuleKind {
    const char* symbol;    // its one exported function
    int version;           // the first member of what that returns
    const char* fileName;  // in the module folder
    const char* withoutIt; // what goes when it cannot be loaded
    bool staysMapped;      // once loaded, until the program ends
};

template <class Entries>
ModuleKind kindOf();

template <>
ModuleKind kindOf<FormatEntries>() {
    return {kFormatEntriesSymbol, kFormatEntriesVersion, QUORVEL_FORMATS_MODULE,
            "FLAC, Ogg and Opus songs cannot be played and no tags are read", false};
}

template <>
ModuleKind kindOf<FfmpegEntries>() {
#ifdef QUORVEL_FFMPEG_STAYS_MAPPED
    // Under AddressSanitizer: FFmpeg's libraries allocate in their constructors what they
    // never free, which the leak check reports once they are unmapped.
    constexpr bool staysMapped = true;
#else
    constexpr bool staysMapped = false;
#endif
    return {kFfmpegEntriesSymbol, kFfmpegEntriesVersion, QUORVEL_FFMPEG_MODULE,
            "only MP3, FLAC, Ogg and Opus songs can be played", staysMapped};
}

} // namespace

template <class Entries>
LoadableModule<Entries>::LoadableModule(QString path, std::chrono::milliseconds linger)
    : library_(
          path, linger,
          [path](void* handle, QString* why) {
              return common::moduleEntries(handle, kindOf<Entries>().symbol,
                                           kindOf<Entries>().version, path, why);
          },
          QLatin1String(kindOf<Entries>().withoutIt), kindOf<Entries>().staysMapped) {}

template <class Entries>
LoadableModule<Entries>::~LoadableModule() = default;

template <class Entries>
LoadableModule<Entries>& LoadableModule<Entries>::shared() {
    // Long enough that a listing's tag reads and a playlist's songs share one load. Never
    // destroyed: threads may still read tags while the program exits.
    static LoadableModule* const module =
        new LoadableModule(programsModulePath(), std::chrono::seconds(10));
    return *module;
}

template <class Entries>
QString LoadableModule<Entries>::programsModulePath() {
    return common::programsModulePath(QLatin1String(kindOf<Entries>().fileName));
}

template <class Entries>
typename LoadableModule<Entries>::Lease LoadableModule<Entries>::acquire(QString* why) {
    return Lease(library_.acquire(why));
}

template <class Entries>
bool LoadableModule<Entries>::isLoaded() const {
    return library_.isLoaded();
}

template <class Entries>
QString LoadableModule<Entries>::copied(const QString& text) {
    return text.isEmpty() ? QString() : QString(text.constData(), text.size());
}

template class LoadableModule<FormatEntries>;
template class LoadableModule<FfmpegEntries>;

} // namespace player
