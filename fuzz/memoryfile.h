#pragma once

// The fuzz input as a file with a path, for readers that open files by name: a file in
// memory (memfd), rewritten for each input, named by its /proc/self/fd path.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

class MemoryFile {
  public:
    MemoryFile() : fd_(memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (fd_ < 0)
            std::abort();
        path_ = QStringLiteral("/proc/self/fd/%1").arg(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Makes the file hold exactly these bytes.
    const QString& hold(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0)
            std::abort();
        for (std::size_t at = 0; at < size;) {
            const ssize_t wrote = ::pwrite(fd_, data + at, size - at, off_t(at));
            if (wrote <= 0)
                std::abort();
            at += std::size_t(wrote);
        }
        return path_;
    }

  private:
    int fd_;
    QString path_;
};

// Stops the run where a reader broke its own contract, saying which: libFuzzer keeps the
// input.
#define FUZZ_REQUIRE(holds)                                                                        \
    do {                                                                                           \
        if (!(holds)) {                                                                            \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #holds);               \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

} // namespace fuzz
