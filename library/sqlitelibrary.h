#pragma once

#include "common/lazylibrary.h"

#include <QString>

#include <sqlite3.h>

#include <utility>

namespace library {

// The SQLite calls the indexes make, each named as in sqlite3.h without its "sqlite3_".
#define QUORVEL_SQLITE_CALLS(CALL)                                                                 \
    CALL(bind_double)                                                                              \
    CALL(bind_int)                                                                                 \
    CALL(bind_int64)                                                                               \
    CALL(bind_null)                                                                                \
    CALL(bind_text)                                                                                \
    CALL(busy_timeout)                                                                             \
    CALL(close_v2)                                                                                 \
    CALL(column_blob)                                                                              \
    CALL(column_bytes)                                                                             \
    CALL(column_double)                                                                            \
    CALL(column_int)                                                                               \
    CALL(column_int64)                                                                             \
    CALL(column_type)                                                                              \
    CALL(errmsg)                                                                                   \
    CALL(exec)                                                                                     \
    CALL(extended_result_codes)                                                                    \
    CALL(finalize)                                                                                 \
    CALL(get_autocommit)                                                                           \
    CALL(open_v2)                                                                                  \
    CALL(prepare_v2)                                                                               \
    CALL(reset)                                                                                    \
    CALL(step)

struct SqliteCalls {
#define QUORVEL_SQLITE_MEMBER(name) decltype(&::sqlite3_##name) name = nullptr;
    QUORVEL_SQLITE_CALLS(QUORVEL_SQLITE_MEMBER)
#undef QUORVEL_SQLITE_MEMBER
};

// SQLite, loaded while an index has its file open and let go a few seconds after the last one
// closes it, so that the program at rest maps none of it. Thread-safe.
class Sqlite {
  public:
    // A hold on the loaded library: its calls, and the connections made with them, stay valid
    // while one lives. Copies hold it too.
    class Lease {
      public:
        Lease() = default;

        explicit operator bool() const { return bool(lease_); }
        const SqliteCalls* operator->() const {
            return static_cast<const SqliteCalls*>(lease_.entries());
        }

      private:
        friend class Sqlite;
        explicit Lease(common::LazyLibrary::Lease lease) : lease_(std::move(lease)) {}

        common::LazyLibrary::Lease lease_;
    };

    // Loads the library when it is not loaded; an empty lease with *why set when it cannot
    // be, which is also said once on stderr.
    static Lease acquire(QString* why);
    static bool isLoaded();
};

} // namespace library
