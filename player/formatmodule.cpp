#include "player/formatmodule.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace player {

namespace {

// The module's entries, when it is of this build.
const void* formatEntriesOf(void* handle, QString* why, const QString& path) {
    using EntryPoint = const FormatEntries* (*)();
    auto entryPoint = reinterpret_cast<EntryPoint>(dlsym(handle, kFormatEntriesSymbol));
    const FormatEntries* found = entryPoint ? entryPoint() : nullptr;
    if (found && found->version == kFormatEntriesVersion)
        return found;
    *why = QStringLiteral("%1 is of another build of the player").arg(path);
    return nullptr;
}

} // namespace

FormatModule::FormatModule(QString path, std::chrono::milliseconds linger)
    : library_(
          path, linger,
          [path](void* handle, QString* why) { return formatEntriesOf(handle, why, path); },
          QStringLiteral("FLAC, Ogg and Opus songs cannot be played and no tags are read")) {}

FormatModule::~FormatModule() = default;

FormatModule& FormatModule::shared() {
    // Long enough that a listing's tag reads and a playlist's songs share one load. Never
    // destroyed: threads may still read tags while the program exits.
    static FormatModule* const module =
        new FormatModule(programsModulePath(), std::chrono::seconds(10));
    return *module;
}

QString FormatModule::programsModulePath() {
    // Not by the run path: the sanitizers' dlopen would look up its own instead.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString buildTree = QFileInfo(QStringLiteral(QUORVEL_BUILD_DIR)).canonicalFilePath();
    const QString folder =
        !buildTree.isEmpty() && program.startsWith(buildTree + QLatin1Char('/'))
            ? QStringLiteral(QUORVEL_BUILD_MODULE_DIR)
            : QFileInfo(program).absolutePath() + QStringLiteral("/" QUORVEL_MODULE_FROM_PROGRAM);
    return QDir::cleanPath(folder + QStringLiteral("/" QUORVEL_FORMATS_MODULE));
}

FormatModule::Lease FormatModule::acquire(QString* why) {
    return Lease(library_.acquire(why));
}

bool FormatModule::isLoaded() const {
    return library_.isLoaded();
}

QString FormatModule::copied(const QString& text) {
    return text.isEmpty() ? QString() : QString(text.constData(), text.size());
}

} // namespace player
