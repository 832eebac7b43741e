#include "player/systemoutput.h"

#include <out123.h>

#include <dlfcn.h>

namespace player {

namespace {

constexpr const char* drivers = "pulse,alsa";
// Short enough that pause, stop, volume and mute are heard within 50 ms.
constexpr double deviceBufferSeconds = 0.04;

// out123 unloads its module on close, which would take the sound libraries and their global
// configuration with it: pinned, they stay loaded, reachable and parsed once.
void pinSoundLibraries() {
    // The static initialiser runs once per process, however many outputs are built. The result of
    // dlopen is ignored, so a library that is not installed is passed over.
    static const bool pinned = [] {
        for (const char* lib : {"libasound.so.2", "libpulse-simple.so.0", "libpulse.so.0"})
            dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
        return true;
    }();
    (void)pinned;
}

} // namespace

SystemOutput::SystemOutput() : ao_(out123_new()) {
    pinSoundLibraries();
    if (!ao_)
        return;
    out123_param2(ao_, OUT123_ADD_FLAGS, OUT123_QUIET, 0, nullptr);
    out123_param2(ao_, OUT123_DEVICEBUFFER, 0, deviceBufferSeconds, nullptr);
    // The name the sound server's mixer shows for the player's stream.
    out123_param2(ao_, OUT123_NAME, 0, 0, "Quorvel Player");
}

SystemOutput::~SystemOutput() {
    if (ao_)
        out123_del(ao_);
}

bool SystemOutput::fail(const char* what) {
    // The message is fetched before close(), since another call on the handle could replace its
    // last error.
    error_ = QStringLiteral("%1: %2").arg(QLatin1String(what),
                                          QString::fromLocal8Bit(out123_strerror(ao_)));
    close();
    return false;
}

bool SystemOutput::open(long rate, int channels) {
    if (!ao_) {
        error_ = QStringLiteral("out of memory");
        return false;
    }
    // Songs of one format follow each other on the running device; only a change of rate or
    // channel count closes and restarts it.
    if (started_ && rate == rate_ && channels == channels_)
        return true;
    close();
    if (out123_open(ao_, drivers, nullptr) != OUT123_OK)
        return fail("no sound device");
    if (out123_start(ao_, rate, channels, MPG123_ENC_SIGNED_16) != OUT123_OK)
        return fail("sound device refused the format");
    rate_ = rate;
    channels_ = channels;
    started_ = true;
    return true;
}

bool SystemOutput::write(const std::int16_t* samples, std::size_t frames) {
    if (!started_)
        return false;
    // out123 counts in bytes: 1000 stereo frames are 1000 × 2 × 2 = 4000. A smaller count coming
    // back is treated as failure.
    const std::size_t bytes = frames * static_cast<std::size_t>(channels_) * sizeof(std::int16_t);
    if (out123_play(ao_, const_cast<std::int16_t*>(samples), bytes) != bytes) {
        error_ = QString::fromLocal8Bit(out123_strerror(ao_));
        return false;
    }
    return true;
}

void SystemOutput::pause() {
    if (started_)
        out123_pause(ao_);
}

void SystemOutput::resume() {
    if (started_)
        out123_continue(ao_);
}

void SystemOutput::drop() {
    if (started_)
        out123_drop(ao_);
}

void SystemOutput::drain() {
    if (started_)
        out123_drain(ao_);
}

void SystemOutput::close() {
    if (ao_)
        out123_close(ao_);
    // rate_ and channels_ keep their old values, so it is this flag that makes the next open()
    // start the device again.
    started_ = false;
}

} // namespace player
