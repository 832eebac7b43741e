#include "library/sqlitelibrary.h"

#include <dlfcn.h>

#include <chrono>

namespace library {

namespace {

// The calls found in the opened library; null, with the first one missing, when one is not.
const void* sqliteCallsOf(void* handle, QString* why) {
    static SqliteCalls calls;
    SqliteCalls found;
    const char* missing = nullptr;
#define QUORVEL_SQLITE_FIND(name)                                                                  \
    found.name = reinterpret_cast<decltype(found.name)>(dlsym(handle, "sqlite3_" #name));          \
    if (!found.name && !missing)                                                                   \
        missing = "sqlite3_" #name;
    QUORVEL_SQLITE_CALLS(QUORVEL_SQLITE_FIND)
#undef QUORVEL_SQLITE_FIND
    if (missing) {
        *why = QStringLiteral("it has no %1").arg(QLatin1String(missing));
        return nullptr;
    }
    // Under the library's lock, and loaded again only once no lease holds the last calls.
    calls = found;
    return &calls;
}

common::LazyLibrary& library() {
    // Long enough that a listing's tag check and the loudness index's reads share one load.
    // Never destroyed: an index's thread may still close its file while the program exits.
    static common::LazyLibrary* const sqlite =
        new common::LazyLibrary(QStringLiteral("libsqlite3.so.0"), std::chrono::seconds(5),
                                sqliteCallsOf, QStringLiteral("SQLite cannot be loaded"));
    return *sqlite;
}

} // namespace

Sqlite::Lease Sqlite::acquire(QString* why) {
    return Lease(library().acquire(why));
}

bool Sqlite::isLoaded() {
    return library().isLoaded();
}

} // namespace library
