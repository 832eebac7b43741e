#pragma once

#include "player/streamsink.h"
#include "stream/broadcaster.h"

namespace app {

// The player's sound and songs, handed to the stream.
class ListenTap : public player::StreamSink {
  public:
    explicit ListenTap(stream::Broadcaster& broadcaster) : broadcaster_(broadcaster) {}

    void songStarted(const player::SongTags& tags, const QString& path) override;
    void write(const std::int16_t* samples, std::size_t frames, long rate, int channels) override;
    void cut() override;

  private:
    stream::Broadcaster& broadcaster_;
};

} // namespace app
