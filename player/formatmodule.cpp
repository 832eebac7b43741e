#include "player/formatmodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <utility>

namespace player {

using Clock = std::chrono::steady_clock;

struct FormatModule::Lease::Keeper : std::enable_shared_from_this<Keeper> {
    Keeper(QString name, std::chrono::milliseconds wait) : path(std::move(name)), linger(wait) {}
    ~Keeper() {
        if (handle)
            dlclose(handle);
    }

    // The entries with one more user; null with *why set when the module cannot be loaded.
    const FormatEntries* acquire(QString* why) {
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
        if (void* opened = dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL)) {
            using EntryPoint = const FormatEntries* (*)();
            auto entryPoint = reinterpret_cast<EntryPoint>(dlsym(opened, kFormatEntriesSymbol));
            const FormatEntries* found = entryPoint ? entryPoint() : nullptr;
            if (found && found->version == kFormatEntriesVersion) {
                handle = opened;
                entries = found;
                return true;
            }
            reason = QStringLiteral("%1 is of another build of the player").arg(path);
            dlclose(opened);
        } else {
            reason = QString::fromLocal8Bit(dlerror());
        }
        reason = QStringLiteral("FLAC, Ogg and Opus songs cannot be played and no tags are "
                                "read: %1")
                     .arg(reason);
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
        std::weak_ptr<Keeper> weak = weak_from_this();
        QMetaObject::invokeMethod(
            app,
            [weak, delay] {
                QTimer::singleShot(delay, QCoreApplication::instance(), [weak] {
                    if (const std::shared_ptr<Keeper> keeper = weak.lock())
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
    mutable std::mutex mutex;
    void* handle = nullptr;
    const FormatEntries* entries = nullptr;
    int users = 0;
    Clock::time_point lastUse;
    bool unloadPending = false;
    bool failureTold = false;
};

FormatModule::Lease::Lease(std::shared_ptr<Keeper> keeper, const FormatEntries* entries)
    : keeper_(std::move(keeper)), entries_(entries) {}

FormatModule::Lease::Lease(const Lease& other) : keeper_(other.keeper_), entries_(other.entries_) {
    if (entries_)
        keeper_->addUser();
}

FormatModule::Lease::Lease(Lease&& other) noexcept
    : keeper_(std::move(other.keeper_)), entries_(std::exchange(other.entries_, nullptr)) {}

FormatModule::Lease& FormatModule::Lease::operator=(Lease other) noexcept {
    std::swap(keeper_, other.keeper_);
    std::swap(entries_, other.entries_);
    return *this;
}

FormatModule::Lease::~Lease() {
    if (entries_)
        keeper_->release();
}

FormatModule::FormatModule(QString path, std::chrono::milliseconds linger)
    : keeper_(std::make_shared<Lease::Keeper>(std::move(path), linger)) {}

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
    const FormatEntries* entries = keeper_->acquire(why);
    return entries ? Lease(keeper_, entries) : Lease();
}

bool FormatModule::isLoaded() const {
    return keeper_->isLoaded();
}

QString FormatModule::copied(const QString& text) {
    return text.isEmpty() ? QString() : QString(text.constData(), text.size());
}

} // namespace player
