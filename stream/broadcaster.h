#pragma once

#include "stream/uplink.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace stream {

// How the stream stands, for ".listen?".
struct BroadcastStatus {
    enum class Link { Off, Connecting, Connected, Reconnecting, Refused };
    Link link = Link::Off;
    QString reason; // why Reconnecting or Refused
    int kbps = 0;
    int listeners = -1; // -1: the server does not tell
};

// Timings of the sender; tests shorten them.
struct BroadcastTimings {
    std::chrono::milliseconds retryMin{1000};
    std::chrono::milliseconds retryMax{60000};
    // A link that held this long starts the next retries small again.
    std::chrono::milliseconds retryStable{10000};
    // Sound held before the stream carries it, and at most.
    std::chrono::milliseconds prime{200};
    std::chrono::milliseconds most{750};
    // How long the sender may fall behind the clock before that time is skipped.
    std::chrono::milliseconds slack{500};
    std::chrono::milliseconds listenerLook{5000};
};

// Listen along: the decoded sound of the songs, handed on by the player, is converted,
// encoded and sent to the stream server on a thread of its own, at the clock's pace, with
// silence while nothing plays. A lost server is tried again with growing waits; a refusal
// stops the trying until the next start().
class Broadcaster {
  public:
    using UplinkMaker = std::function<std::unique_ptr<Uplink>()>;
    // Told, on the sender's thread, of a refusal, of a server lost or not reached (once until
    // it is back) and of its return; the lines never hold the password.
    using Report = std::function<void(const QString& line)>;

    Broadcaster(int kbps, UplinkMaker makeUplink, BroadcastTimings timings = {});
    ~Broadcaster();
    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;

    void setReport(Report report);
    // Starts streaming; nothing happens while it runs.
    void start();
    // Ends the stream (listeners get its end) and waits for the sender to stop.
    void stop();
    bool running() const { return running_.load(); }
    BroadcastStatus status() const;

    // From the player, on its thread; neither waits on the sender or the server.
    // A new song starts: its title, which the stream shows from its sound on.
    void songStarted(const QString& title);
    // Decoded sound: frames × channels interleaved samples at this rate.
    void write(const std::int16_t* samples, std::size_t frames, long rate, int channels);

  private:
    struct Block {
        long rate = 0;
        int channels = 0;
        std::vector<std::int16_t> samples;
        QString title; // set for a new song's start; no sound then
    };
    void run();
    void setLink(BroadcastStatus::Link link, const QString& reason);
    void tell(const QString& line);

    const int kbps_;
    UplinkMaker makeUplink_;
    const BroadcastTimings timings_;

    std::atomic<bool> running_{false};
    std::atomic<bool> quit_{false};
    std::thread sender_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_.
    std::deque<Block> queue_;
    std::size_t queuedFrames_ = 0;
    QString lastTitle_;
    BroadcastStatus status_;
    std::shared_ptr<const Report> report_;
};

} // namespace stream
