/*
 * Passes the player's samples, breaks and song changes straight on to the broadcaster, first
 * making a song's tags and path into the stream title.
 */
#include "app/listentap.h"

#include "stream/listenaddress.h"

namespace app {

void ListenTap::songStarted(const player::SongTags& tags, const QString& path) {
    broadcaster_.songStarted(stream::streamTitle(tags.artist, tags.title, path));
}

void ListenTap::cut() {
    broadcaster_.cut();
}

void ListenTap::write(const std::int16_t* samples, std::size_t frames, long rate, int channels) {
    broadcaster_.write(samples, frames, rate, channels);
}

} // namespace app
