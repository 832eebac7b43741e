/*
 * Stores sound as a WAV file: a 44-byte header followed by the samples. Each write() appends
 * samples, raises frames_ and has writeHeader() rewrite the sizes in place, after which the file
 * position is back at the end for the next chunk. open() begins a new file only when none is open
 * or the format changes, and close() finishes the current one.
 */
#include "player/wavfileoutput.h"

#include <QFile>

#include <bit>
#include <cerrno>
#include <cstring>

namespace player {

namespace {

// WAV numbers are little-endian, so the low byte goes first whatever the host's order: 0x1234 is
// stored as 34 12.
void put16(unsigned char* p, std::uint32_t v) {
    p[0] = v & 0xff;
    p[1] = (v >> 8) & 0xff;
}

void put32(unsigned char* p, std::uint32_t v) {
    put16(p, v & 0xffff);
    put16(p + 2, v >> 16);
}

} // namespace

WavFileOutput::WavFileOutput(QString path, bool paced) : path_(std::move(path)), paced_(paced) {}

WavFileOutput::~WavFileOutput() {
    close();
}

bool WavFileOutput::open(long rate, int channels) {
    if (file_ && rate == rate_ && channels == channels_)
        return true;
    close();
    // This mode empties an existing file, so a change of format discards the sound written before
    // it.
    file_ = std::fopen(QFile::encodeName(path_).constData(), "wb+");
    if (!file_) {
        error_ = QStringLiteral("cannot write %1: %2")
                     .arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    rate_ = rate;
    channels_ = channels;
    frames_ = 0;
    // Written with zero frames, the header takes up the first 44 bytes, so the first samples land
    // behind it.
    writeHeader();
    pacer_.restart(rate_);
    return true;
}

bool WavFileOutput::write(const std::int16_t* samples, std::size_t frames) {
    if (!file_)
        return false;
    const std::size_t count = frames * static_cast<std::size_t>(channels_);
    if constexpr (std::endian::native == std::endian::little) {
        if (std::fwrite(samples, sizeof(std::int16_t), count, file_) != count) {
            error_ = QStringLiteral("cannot write %1").arg(path_);
            return false;
        }
    } else {
        // On a big-endian host the samples cannot go out as they lie in memory; each is put in
        // file order first.
        for (std::size_t i = 0; i < count; ++i) {
            unsigned char b[2];
            put16(b, static_cast<std::uint16_t>(samples[i]));
            std::fwrite(b, 1, 2, file_);
        }
    }
    frames_ += frames;
    // The header follows every chunk, so a program that ends at once leaves a whole file.
    writeHeader();
    if (paced_)
        pacer_.consume(frames);
    return true;
}

void WavFileOutput::close() {
    if (!file_)
        return;
    writeHeader();
    std::fclose(file_);
    file_ = nullptr;
}

// Needs an open file, with channels_, rate_ and frames_ up to date.
void WavFileOutput::writeHeader() {
    const std::uint32_t blockAlign = static_cast<std::uint32_t>(channels_) * 2;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames_.load() * blockAlign);
    unsigned char h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data. For 1000 stereo
    // frames that is 36 + 4000 = 4036.
    put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, static_cast<std::uint32_t>(channels_));
    put32(h + 24, static_cast<std::uint32_t>(rate_));
    put32(h + 28, static_cast<std::uint32_t>(rate_) * blockAlign);
    put16(h + 32, blockAlign);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
    const long end = std::ftell(file_);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, file_);
    std::fflush(file_);
    // Goes back behind the samples, or the next chunk would overwrite the old ones. On the first
    // call end is 0, and the position stays at 44, just after the header.
    if (end > static_cast<long>(sizeof h))
        std::fseek(file_, end, SEEK_SET);
}

} // namespace player
