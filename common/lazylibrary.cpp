/*
 * Opens a shared library on demand, counts its users and closes it after an idle spell.
 * LazyLibrary and its leases share one Keeper, whose mutex guards the handle, the user count and
 * the timer flag. acquire() loads and counts; the release() that brings the count to zero has a
 * timer set on the application's thread, where unloadIfIdle() closes the library or waits on.
 */
#include "common/lazylibrary.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <utility>

namespace common {

using Clock = std::chrono::steady_clock;

// Shared ownership lets a lease outlive its LazyLibrary. When the last owner goes, the destructor
// closes the library at once, without the linger.
struct LazyLibrary::Lease::Keeper : std::enable_shared_from_this<Keeper> {
    Keeper(QString name, std::chrono::milliseconds wait, Find finder, QString told, bool stays)
        : path(std::move(name)), linger(wait), find(std::move(finder)), failure(std::move(told)),
          staysMapped(stays) {}
    ~Keeper() {
        if (handle)
            dlclose(handle);
    }

    // The entries with one more user; null with *why set when the library cannot be loaded.
    const void* acquire(QString* why) {
        std::lock_guard lock(mutex);
        if (!handle && !load(why))
            return nullptr;
        ++users;
        lastUse = Clock::now();
        return entries;
    }

    // Reached by copying a lease that has entries, so the library is loaded already and the count
    // is above zero.
    void addUser() {
        std::lock_guard lock(mutex);
        ++users;
    }

    void release() {
        std::lock_guard lock(mutex);
        lastUse = Clock::now();
        // One pending timer is enough: when it fires it goes by the newest lastUse and waits again
        // if that is too recent.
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
        // RTLD_NOW resolves the symbols here, so a missing function fails the load instead of a
        // call made later.
        if (void* opened = dlopen(name.constData(),
                                  RTLD_NOW | RTLD_LOCAL | (staysMapped ? RTLD_NODELETE : 0))) {
            // The handle is kept only once the finder accepts the library; after a failure it
            // stays null, so the next acquire() tries afresh.
            if (const void* found = find(opened, &reason)) {
                handle = opened;
                entries = found;
                return true;
            }
            dlclose(opened);
        } else {
            reason = QString::fromLocal8Bit(dlerror());
        }
        reason = QStringLiteral("%1: %2").arg(failure, reason);
        if (!failureTold) {
            failureTold = true;
            std::fprintf(stderr, "quorvel: %s\n", qPrintable(reason));
        }
        // The caller gets the reason at each failure, though stderr gets only the first.
        if (why)
            *why = reason;
        return false;
    }

    // Under the lock. The timer runs on the application's thread, where nothing of the
    // library's is running once no lease is held.
    void scheduleUnload(std::chrono::milliseconds delay) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        unloadPending = true;
        // A weak pointer, so that a waiting timer neither keeps the Keeper alive nor reaches one
        // already destroyed.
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
        // With a linger of 60 s and the last use 20 s ago, the timer is set again for the
        // remaining 40 s.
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
    const Find find;
    const QString failure;
    const bool staysMapped;
    mutable std::mutex mutex;
    void* handle = nullptr;
    const void* entries = nullptr;
    int users = 0;
    Clock::time_point lastUse;
    bool unloadPending = false;
    bool failureTold = false;
};

LazyLibrary::Lease::Lease(std::shared_ptr<Keeper> keeper, const void* entries)
    : keeper_(std::move(keeper)), entries_(entries) {}

LazyLibrary::Lease::Lease(const Lease& other) : keeper_(other.keeper_), entries_(other.entries_) {
    // An empty lease was never counted and may have no keeper, so entries_ is tested first, here
    // and in the destructor.
    if (entries_)
        keeper_->addUser();
}

// The count passes over unchanged: with its entries nulled, the source no longer releases anything
// when it is destroyed.
LazyLibrary::Lease::Lease(Lease&& other) noexcept
    : keeper_(std::move(other.keeper_)), entries_(std::exchange(other.entries_, nullptr)) {}

// Taken by value, `other` already holds its own count; after the swap its destructor releases what
// this lease held before, which also makes self-assignment harmless.
LazyLibrary::Lease& LazyLibrary::Lease::operator=(Lease other) noexcept {
    std::swap(keeper_, other.keeper_);
    std::swap(entries_, other.entries_);
    return *this;
}

LazyLibrary::Lease::~Lease() {
    if (entries_)
        keeper_->release();
}

LazyLibrary::LazyLibrary(QString path, std::chrono::milliseconds linger, Find find, QString failure,
                         bool staysMapped)
    : keeper_(std::make_shared<Lease::Keeper>(std::move(path), linger, std::move(find),
                                              std::move(failure), staysMapped)) {}

LazyLibrary::~LazyLibrary() = default;

LazyLibrary::Lease LazyLibrary::acquire(QString* why) {
    const void* entries = keeper_->acquire(why);
    return entries ? Lease(keeper_, entries) : Lease();
}

bool LazyLibrary::isLoaded() const {
    return keeper_->isLoaded();
}

} // namespace common
