#pragma once

#include "common/lazylibrary.h"
#include "player/ffmpegentries.h"
#include "player/formatentries.h"

#include <QString>

#include <chrono>
#include <utility>

namespace player {

// A module of the program's (the formats of player/formatentries.h, FFmpeg's of
// player/ffmpegentries.h), loaded on first use and let go once nothing has used it for
// `linger`, so that the program at rest maps none of its libraries while a listing of tags or a
// playlist loads it once. Thread-safe. Letting go happens on the application's thread by its
// event loop; without a QCoreApplication the module stays once loaded.
template <class Entries>
class LoadableModule {
  public:
    // A hold on the loaded module: its entries, and whatever they returned, stay valid while
    // one lives. Copies hold it too.
    class Lease {
      public:
        using Module = LoadableModule;
        Lease() = default;

        explicit operator bool() const { return bool(lease_); }
        const Entries* operator->() const { return static_cast<const Entries*>(lease_.entries()); }

      private:
        friend class LoadableModule;
        explicit Lease(common::LazyLibrary::Lease lease) : lease_(std::move(lease)) {}

        common::LazyLibrary::Lease lease_;
    };

    // `path` as dlopen takes it.
    LoadableModule(QString path, std::chrono::milliseconds linger);
    ~LoadableModule();
    LoadableModule(const LoadableModule&) = delete;
    LoadableModule& operator=(const LoadableModule&) = delete;

    // The program's module, at programsModulePath().
    static LoadableModule& shared();
    // The module beside the running program as installed (bin/../lib/quorvel/modules/), or the
    // build tree's for a program of the build tree.
    static QString programsModulePath();

    // Loads the module when it is not loaded; an empty lease with *why set (why may be null)
    // when it cannot be, which is also said once on stderr (once a run for the shared one).
    Lease acquire(QString* why);
    bool isLoaded() const;

    // A text that the module made, copied into the program's own memory: a literal of the
    // module would go when the module goes.
    static QString copied(const QString& text);

  private:
    common::LazyLibrary library_;
};

using FormatModule = LoadableModule<FormatEntries>;
using FfmpegModule = LoadableModule<FfmpegEntries>;

extern template class LoadableModule<FormatEntries>;
extern template class LoadableModule<FfmpegEntries>;

} // namespace player
