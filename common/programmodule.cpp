/*
 * Finds the program's modules on disk, checks a module's table against the wanted version, and
 * wraps a module as a LazyLibrary. lastingModule() works out the path at once, but the module is
 * opened at the first acquire(), which runs moduleEntries() as its finder.
 */
#include "common/programmodule.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace common {

QString programsModulePath(const QString& fileName) {
    // Not by the run path: the sanitizers' dlopen would look up its own instead.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // Empty when the build directory does not exist, which selects the installed layout. Both
    // paths are canonical so that links cannot spoil the prefix test, and the added slash keeps
    // "/src/build2" from matching "/src/build".
    const QString buildTree = QFileInfo(QStringLiteral(QUORVEL_BUILD_DIR)).canonicalFilePath();
    const QString folder =
        !buildTree.isEmpty() && program.startsWith(buildTree + QLatin1Char('/'))
            ? QStringLiteral(QUORVEL_BUILD_MODULE_DIR)
            : QFileInfo(program).absolutePath() + QStringLiteral("/" QUORVEL_MODULE_FROM_PROGRAM);
    return QDir::cleanPath(folder + QLatin1Char('/') + fileName);
}

const void* moduleEntries(void* handle, const char* symbol, int version, const QString& path,
                          QString* why) {
    using EntryPoint = const int* (*)();
    auto entryPoint = reinterpret_cast<EntryPoint>(dlsym(handle, symbol));
    const int* found = entryPoint ? entryPoint() : nullptr;
    if (found && *found == version)
        return found;
    *why = QStringLiteral("%1 is of another build of the player").arg(path);
    return nullptr;
}

// The finder keeps `symbol` as a bare pointer, so it must stay valid for good, as a string literal
// does.
LazyLibrary& lastingModule(const QString& fileName, const char* symbol, int version,
                           const QString& failure) {
    const QString path = programsModulePath(fileName);
    // Held by its leases while in use: the linger only matters once none is left.
    return *new LazyLibrary(
        path, std::chrono::minutes(1),
        [path, symbol, version](void* handle, QString* why) {
            return moduleEntries(handle, symbol, version, path, why);
        },
        failure, true);
}

} // namespace common
