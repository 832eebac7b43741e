#pragma once

#include <QString>

#include <atomic>
#include <chrono>

namespace player {

// The address of a web page's sound (a video site's, a page with an <audio> element), as the
// yt-dlp program finds it: run with the page's address as one argument after "--", no shell,
// for at most `limit`, its output read up to 64 kB. Empty with *why set when yt-dlp is not
// installed, fails, takes too long or finds nothing; `cancel` set stops it soon.
QString pageAudioAddress(const QString& page, std::chrono::milliseconds limit,
                         const std::atomic<bool>& cancel, QString* why);

} // namespace player
