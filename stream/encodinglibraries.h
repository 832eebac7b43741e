#pragma once

#include "common/lazylibrary.h"

#include <QString>

#include <lame/lame.h>
#include <soxr.h>

#include <chrono>
#include <utility>

namespace stream {

// The LAME calls the encoder makes, each named as in lame.h without its "lame_".
#define QUORVEL_LAME_CALLS(CALL)                                                                   \
    CALL(init)                                                                                     \
    CALL(set_in_samplerate)                                                                        \
    CALL(set_out_samplerate)                                                                       \
    CALL(set_num_channels)                                                                         \
    CALL(set_mode)                                                                                 \
    CALL(set_VBR)                                                                                  \
    CALL(set_brate)                                                                                \
    CALL(set_bWriteVbrTag)                                                                         \
    CALL(set_quality)                                                                              \
    CALL(init_params)                                                                              \
    CALL(encode_buffer_interleaved)                                                                \
    CALL(encode_flush_nogap)                                                                       \
    CALL(close)

// The libsoxr calls the converter makes: the member's name, then the call's in soxr.h.
#define QUORVEL_SOXR_CALLS(CALL)                                                                   \
    CALL(io_spec, soxr_io_spec)                                                                    \
    CALL(quality_spec, soxr_quality_spec)                                                          \
    CALL(create, soxr_create)                                                                      \
    CALL(process, soxr_process)                                                                    \
    CALL(delete_, soxr_delete)

struct LameCalls {
#define QUORVEL_LAME_MEMBER(name) decltype(&::lame_##name) name = nullptr;
    QUORVEL_LAME_CALLS(QUORVEL_LAME_MEMBER)
#undef QUORVEL_LAME_MEMBER
};

struct SoxrCalls {
#define QUORVEL_SOXR_MEMBER(member, call) decltype(&::call) member = nullptr;
    QUORVEL_SOXR_CALLS(QUORVEL_SOXR_MEMBER)
#undef QUORVEL_SOXR_MEMBER
};

// One of the listen-along's libraries (LAME for LameCalls, libsoxr and the OpenMP runtime it
// brings for SoxrCalls), loaded when a stream first needs it and let go once nothing has used
// it for `linger`, so that the program at rest maps none of it. Thread-safe. Letting go
// happens on the application's thread by its event loop; without a QCoreApplication the
// library stays once loaded.
template <class Calls> class EncodingLibrary {
  public:
    // A hold on the loaded library: its calls, and what was made with them, stay valid while
    // one lives. Copies hold it too.
    class Lease {
      public:
        Lease() = default;

        explicit operator bool() const { return bool(lease_); }
        const Calls* operator->() const { return static_cast<const Calls*>(lease_.entries()); }

      private:
        friend class EncodingLibrary;
        explicit Lease(common::LazyLibrary::Lease lease) : lease_(std::move(lease)) {}

        common::LazyLibrary::Lease lease_;
    };

    // `path` as dlopen takes it; the system's library by default.
    explicit EncodingLibrary(std::chrono::milliseconds linger, QString path = {});
    EncodingLibrary(const EncodingLibrary&) = delete;
    EncodingLibrary& operator=(const EncodingLibrary&) = delete;

    // The one the program's streams and recordings share.
    static EncodingLibrary& shared();

    // Loads the library when it is not loaded; an empty lease with *why set (why may be null)
    // when it cannot be, which is also said once on stderr.
    Lease acquire(QString* why) { return Lease(library_.acquire(why)); }
    bool isLoaded() const { return library_.isLoaded(); }

  private:
    Calls calls_; // written only while loading, when no lease holds the last ones
    common::LazyLibrary library_;
};

using LameLibrary = EncodingLibrary<LameCalls>;
using SoxrLibrary = EncodingLibrary<SoxrCalls>;

extern template class EncodingLibrary<LameCalls>;
extern template class EncodingLibrary<SoxrCalls>;

// The libraries a stream loads when it starts.
struct EncodingLibraries {
    LameLibrary& lame = LameLibrary::shared();
    SoxrLibrary& soxr = SoxrLibrary::shared();
};

} // namespace stream
