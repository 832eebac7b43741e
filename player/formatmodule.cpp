#include "player/formatmodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

namespace player {

using Clock = std::chrono::steady_clock;

namespace detail {

// What tells one module from another.
struct ModuleKind {
    const char* symbol;    // its one exported function
    int version;           // the first member of what that returns
    const char* fileName;  // in the module folder
    const char* withoutIt; // what goes when it cannot be loaded
};

} // namespace detail

namespace {

using detail::ModuleKind;

template <class Entries>
ModuleKind kindOf();

template <>
ModuleKind kindOf<FormatEntries>() {
    return {kFormatEntriesSymbol, kFormatEntriesVersion, QUORVEL_FORMATS_MODULE,
            "FLAC, Ogg and Opus songs cannot be played and no tags are read"};
}

template <>
ModuleKind kindOf<FfmpegEntries>() {
    return {kFfmpegEntriesSymbol, kFfmpegEntriesVersion, QUORVEL_FFMPEG_MODULE,
            "only MP3, FLAC, Ogg and Opus songs can be played"};
}

} // namespace

namespace detail {

struct ModuleKeeper : std::enable_shared_from_this<ModuleKeeper> {
    ModuleKeeper(QString name, std::chrono::milliseconds wait, ModuleKind what)
        : path(std::move(name)), linger(wait), kind(what) {}
    ~ModuleKeeper() {
        if (handle)
            dlclose(handle);
    }

    // The entries with one more user; null with *why set when the module cannot be loaded.
    const void* acquire(QString* why) {
        std::lock_guard lock(mutex);
        if (!handle && !load(why))
            return nullptr;
        ++users;
        lastUse = Clock::now();
        return entries;
    }

    void addUser() {
        std::lock_guard lock(mutex);
        ++users;
    }

    void release() {
        std::lock_guard lock(mutex);
        lastUse = Clock::now();
        if (--users == 0 && !unloadPending)
            scheduleUnload(linger);
    }

    bool isLoaded() const {
        std::lock_guard lock(mutex);
        return handle != nullptr;
    }

    // Under the lock.
    bool load(QString* why) {
        QString reason;
        const QByteArray name = QFile::encodeName(path);
        int flags = RTLD_NOW | RTLD_LOCAL;
#ifdef QUORVEL_FFMPEG_STAYS_MAPPED
        // Under AddressSanitizer: FFmpeg's libraries allocate in their constructors what they
        // never free, which the leak check reports once they are unmapped.
        if (kind.symbol == std::string_view(kFfmpegEntriesSymbol))
            flags |= RTLD_NODELETE;
#endif
        if (void* opened = dlopen(name.constData(), flags)) {
            // Each module's entries begin with their version.
            using EntryPoint = const int* (*)();
            auto entryPoint = reinterpret_cast<EntryPoint>(dlsym(opened, kind.symbol));
            const int* found = entryPoint ? entryPoint() : nullptr;
            if (found && *found == kind.version) {
                handle = opened;
                entries = found;
                return true;
            }
            reason = QStringLiteral("%1 is of another build of the player").arg(path);
            dlclose(opened);
        } else {
            reason = QString::fromLocal8Bit(dlerror());
        }
        reason = QStringLiteral("%1: %2").arg(QLatin1String(kind.withoutIt), reason);
        if (!failureTold) {
            failureTold = true;
            std::fprintf(stderr, "quorvel: %s\n", qPrintable(reason));
        }
        if (why)
            *why = reason;
        return false;
    }

    // Under the lock. The timer runs on the application's thread, where nothing of the
    // module's is running once no lease is held.
    void scheduleUnload(std::chrono::milliseconds delay) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        unloadPending = true;
        std::weak_ptr<ModuleKeeper> weak = weak_from_this();
        QMetaObject::invokeMethod(
            app,
            [weak, delay] {
                QTimer::singleShot(delay, QCoreApplication::instance(), [weak] {
                    if (const std::shared_ptr<ModuleKeeper> keeper = weak.lock())
                        keeper->unloadIfIdle();
                });
            },
            Qt::QueuedConnection);
    }

    void unloadIfIdle() {
        std::lock_guard lock(mutex);
        unloadPending = false;
        if (!handle || users > 0)
            return; // the last lease to go asks again
        const auto idle =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastUse);
        if (idle < linger) {
            scheduleUnload(linger - idle);
            return;
        }
        dlclose(handle);
        handle = nullptr;
        entries = nullptr;
    }

    const QString path;
    const std::chrono::milliseconds linger;
    const ModuleKind kind;
    mutable std::mutex mutex;
    void* handle = nullptr;
    const void* entries = nullptr;
    int users = 0;
    Clock::time_point lastUse;
    bool unloadPending = false;
    bool failureTold = false;
};

} // namespace detail

template <class Entries>
LoadableModule<Entries>::Lease::Lease(std::shared_ptr<detail::ModuleKeeper> keeper,
                                      const Entries* entries)
    : keeper_(std::move(keeper)), entries_(entries) {}

template <class Entries>
LoadableModule<Entries>::Lease::Lease(const Lease& other)
    : keeper_(other.keeper_), entries_(other.entries_) {
    if (entries_)
        keeper_->addUser();
}

template <class Entries>
LoadableModule<Entries>::Lease::Lease(Lease&& other) noexcept
    : keeper_(std::move(other.keeper_)), entries_(std::exchange(other.entries_, nullptr)) {}

template <class Entries>
typename LoadableModule<Entries>::Lease&
LoadableModule<Entries>::Lease::operator=(Lease other) noexcept {
    std::swap(keeper_, other.keeper_);
    std::swap(entries_, other.entries_);
    return *this;
}

template <class Entries>
LoadableModule<Entries>::Lease::~Lease() {
    if (entries_)
        keeper_->release();
}

template <class Entries>
LoadableModule<Entries>::LoadableModule(QString path, std::chrono::milliseconds linger)
    : keeper_(std::make_shared<detail::ModuleKeeper>(std::move(path), linger, kindOf<Entries>())) {}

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
    // Not by the run path: the sanitizers' dlopen would look up its own instead.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString buildTree = QFileInfo(QStringLiteral(QUORVEL_BUILD_DIR)).canonicalFilePath();
    const QString folder =
        !buildTree.isEmpty() && program.startsWith(buildTree + QLatin1Char('/'))
            ? QStringLiteral(QUORVEL_BUILD_MODULE_DIR)
            : QFileInfo(program).absolutePath() + QStringLiteral("/" QUORVEL_MODULE_FROM_PROGRAM);
    return QDir::cleanPath(folder + QLatin1Char('/') +
                           QLatin1String(kindOf<Entries>().fileName));
}

template <class Entries>
typename LoadableModule<Entries>::Lease LoadableModule<Entries>::acquire(QString* why) {
    const void* entries = keeper_->acquire(why);
    return entries ? Lease(keeper_, static_cast<const Entries*>(entries)) : Lease();
}

template <class Entries>
bool LoadableModule<Entries>::isLoaded() const {
    return keeper_->isLoaded();
}

template <class Entries>
QString LoadableModule<Entries>::copied(const QString& text) {
    return text.isEmpty() ? QString() : QString(text.constData(), text.size());
}

template class LoadableModule<FormatEntries>;
template class LoadableModule<FfmpegEntries>;

} // namespace player
