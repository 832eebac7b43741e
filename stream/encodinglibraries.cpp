#include "stream/encodinglibraries.h"

#include <dlfcn.h>

namespace stream {

namespace {

// What tells one library from the other.
template <class Calls> struct Kind;

template <> struct Kind<LameCalls> {
    static constexpr char file[] = "libmp3lame.so.0";
    static constexpr char withoutIt[] = "the MP3 encoder cannot be loaded";
    static constexpr bool staysMapped = false;
    // The first missing call's name, or null when every one is found.
    static const char* find(void* handle, LameCalls& found) {
        const char* missing = nullptr;
#define QUORVEL_LAME_FIND(name)                                                                    \
    found.name = reinterpret_cast<decltype(found.name)>(dlsym(handle, "lame_" #name));             \
    if (!found.name && !missing)                                                                   \
        missing = "lame_" #name;
        QUORVEL_LAME_CALLS(QUORVEL_LAME_FIND)
#undef QUORVEL_LAME_FIND
        return missing;
    }
};

template <> struct Kind<SoxrCalls> {
    static constexpr char file[] = "libsoxr.so.0";
    static constexpr char withoutIt[] = "the resampler cannot be loaded";
#ifdef QUORVEL_SOXR_STAYS_MAPPED
    // Under AddressSanitizer: the OpenMP runtime that libsoxr brings allocates when loaded
    // what it never frees, which the leak check reports once it is unmapped.
    static constexpr bool staysMapped = true;
#else
    static constexpr bool staysMapped = false;
#endif
    static const char* find(void* handle, SoxrCalls& found) {
        const char* missing = nullptr;
#define QUORVEL_SOXR_FIND(member, call)                                                            \
    found.member = reinterpret_cast<decltype(found.member)>(dlsym(handle, #call));                 \
    if (!found.member && !missing)                                                                 \
        missing = #call;
        QUORVEL_SOXR_CALLS(QUORVEL_SOXR_FIND)
#undef QUORVEL_SOXR_FIND
        return missing;
    }
};

} // namespace

template <class Calls>
EncodingLibrary<Calls>::EncodingLibrary(std::chrono::milliseconds linger, QString path)
    : library_(
          path.isEmpty() ? QString::fromLatin1(Kind<Calls>::file) : path, linger,
          [this](void* handle, QString* why) -> const void* {
              Calls found;
              if (const char* missing = Kind<Calls>::find(handle, found)) {
                  *why = QStringLiteral("it has no %1").arg(QLatin1String(missing));
                  return nullptr;
              }
              calls_ = found;
              return &calls_;
          },
          QLatin1String(Kind<Calls>::withoutIt), Kind<Calls>::staysMapped) {}

template <class Calls> EncodingLibrary<Calls>& EncodingLibrary<Calls>::shared() {
    // Long enough that a stream stopped and started again shares one load. Never destroyed: a
    // stream's thread left to end by itself may still encode while the program exits.
    static EncodingLibrary* const library = new EncodingLibrary(std::chrono::seconds(10));
    return *library;
}

template class EncodingLibrary<LameCalls>;
template class EncodingLibrary<SoxrCalls>;

} // namespace stream
