/*
 * Lets an ffmpeg child decode an MP3 stream to mono 16-bit samples and measures the tone at the
 * end of what has arrived. Output is collected only when a query calls read(), which keeps a short
 * tail of samples. waitFor() repeats the measurement until the wanted tone or silence is heard.
 */
#include "tonelistener.h"

#include <QElapsedTimer>
#include <QThread>

#include <cmath>

namespace testsupport {

ToneListener::ToneListener(const QString& url) {
    // Without probing ahead or buffering, so that what is heard is what came.
    started_ = process_.start(QStringLiteral("ffmpeg"),
                              {QStringLiteral("-nostdin"),
                               QStringLiteral("-loglevel"),
                               QStringLiteral("error"),
                               QStringLiteral("-fflags"),
                               QStringLiteral("nobuffer"),
                               QStringLiteral("-probesize"),
                               QStringLiteral("4096"),
                               QStringLiteral("-analyzeduration"),
                               QStringLiteral("0"),
                               QStringLiteral("-f"),
                               QStringLiteral("mp3"),
                               QStringLiteral("-i"),
                               url,
                               QStringLiteral("-ac"),
                               QStringLiteral("1"),
                               QStringLiteral("-ar"),
                               QString::number(kRate),
                               QStringLiteral("-f"),
                               QStringLiteral("s16le"),
                               QStringLiteral("-flush_packets"),
                               QStringLiteral("1"),
                               QStringLiteral("pipe:1")},
                              {});
}

// Gives -1 with less than a quarter second of sound, 0 for silence or no measurable tone, and
// otherwise the frequency from rising zero crossings.
double ToneListener::frequencyNow() {
    read();
    const std::size_t window = kRate / 4;
    if (samples_.size() < window)
        return -1;
    const std::int16_t* s = samples_.data() + samples_.size() - window;
    double energy = 0;
    for (std::size_t i = 0; i < window; ++i)
        energy += double(s[i]) * s[i];
    // A root mean square below 300, about a sine of peak 424, counts as silence, so faint noise
    // yields no frequency.
    if (std::sqrt(energy / double(window)) < 300)
        return 0;
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = 1; i < window; ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (!crossings)
                first = i;
            last = i;
            ++crossings;
        }
    }
    // Crossings enclose one period fewer than their number: 110 of them span 109 periods, which at
    // 440 Hz last 109/440 s and give 440 again.
    return crossings < 2 ? 0 : double(crossings - 1) * kRate / double(last - first);
}

int ToneListener::waitFor(double hz, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const double heard = frequencyNow();
        // The -1 for too little sound never matches, not even when waiting for silence. For 440
        // Hz, values between 431.2 and 448.8 pass.
        if (heard >= 0 && (hz == 0 ? heard == 0 : std::abs(heard - hz) < hz * 0.02))
            return int(timer.elapsed());
        QThread::msleep(10);
    }
    return -1;
}

std::size_t ToneListener::heard() {
    read();
    return dropped_ + samples_.size();
}

void ToneListener::read() {
    pending_ += process_.takeOutput();
    // Of 7 bytes, 6 become three samples and the odd one waits; losing it would shift all later
    // samples by a byte.
    const qsizetype whole = pending_.size() / 2 * 2;
    const auto* p = reinterpret_cast<const std::int16_t*>(pending_.constData());
    samples_.insert(samples_.end(), p, p + whole / 2);
    pending_.remove(0, whole);
    // Past two seconds only the last one is kept, and dropped_ keeps the total in heard() right.
    if (samples_.size() > 2 * kRate) {
        const std::size_t drop = samples_.size() - kRate;
        samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(drop));
        dropped_ += drop;
    }
}

} // namespace testsupport
