#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace common {

// A shared library loaded on first use and let go once nothing has used it for `linger`, so
// that the program at rest maps none of it. What the program calls in it is found once it is
// loaded, by `find`, as one table of entries. Thread-safe. Letting go happens on the
// application's thread by its event loop; without a QCoreApplication the library stays once
// loaded.
class LazyLibrary {
  public:
    // The entries of the opened library (`handle` as dlopen gave it); null with *why set when
    // it is not the library wanted.
    using Find = std::function<const void*(void* handle, QString* why)>;

    // A hold on the loaded library: its entries, and whatever they returned, stay valid while
    // one lives. Copies hold it too.
    class Lease {
      public:
        Lease() = default;
        Lease(const Lease& other);
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease other) noexcept;
        ~Lease();

        explicit operator bool() const { return entries_ != nullptr; }
        const void* entries() const { return entries_; }

      private:
        friend class LazyLibrary;
        struct Keeper;
        Lease(std::shared_ptr<Keeper> keeper, const void* entries);

        std::shared_ptr<Keeper> keeper_;
        const void* entries_ = nullptr;
    };

    // `path` as dlopen takes it; `failure` opens the line said once on stderr, and *why, when
    // the library cannot be loaded. With `staysMapped` letting go leaves its pages mapped (for
    // libraries that the leak check would otherwise blame for what they never free).
    LazyLibrary(QString path, std::chrono::milliseconds linger, Find find, QString failure,
                bool staysMapped = false);
    ~LazyLibrary();
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Loads the library when it is not loaded; an empty lease with *why set (why may be null)
    // when it cannot be, which is also said once on stderr.
    Lease acquire(QString* why);
    bool isLoaded() const;

  private:
    std::shared_ptr<Lease::Keeper> keeper_;
};

} // namespace common
