#pragma once

#include "stream/encodinglibraries.h"
#include "stream/uplink.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace stream {

// How the stream stands, for ".listen?".
struct BroadcastStatus {
    enum class Link { Off, Connecting, Connected, Reconnecting, Refused, Unable };
    Link link = Link::Off;
    QString reason; // why Reconnecting, Refused or Unable (the encoder cannot be loaded)
    int kbps = 0;
    int listeners = -1;     // -1: the server does not tell
    int listenersAsked = 0; // the last askListeners() that has been answered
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
    // How long stop() waits for the threads to end.
    std::chrono::milliseconds stopWait{400};
};

// What the stream tells the room of its link, on the sender's thread.
enum class BroadcastNews {
    OnAir,   // the first time the server has the mount since start()
    Lost,    // lost or not reached, once until it is back
    Back,    // back after a loss
    Refused, // not tried again until the next start()
    Unable,  // the encoder cannot be loaded: not tried until the next start()
};

// Listen along: the decoded sound of the songs, handed on by the player, is converted,
// encoded and sent to the stream server on a thread of its own, at the clock's pace, with
// silence while nothing plays; titles and the listener count are asked for on threads of
// their own, so that a slow answer holds up no sound. A lost server is tried again with
// growing waits; a refusal stops the trying until the next start(). Nothing here waits on
// the server for longer than a stop's short bound. The encoder's libraries are loaded by the
// sender when it starts, held while it runs and let go some time after it ends.
class Broadcaster {
  public:
    using UplinkMaker = std::function<std::unique_ptr<Uplink>()>;
    // Told, on the sender's thread, of the link's news, with a line that never holds the
    // password.
    using Report = std::function<void(BroadcastNews news, const QString& line)>;

    Broadcaster(int kbps, UplinkMaker makeUplink, BroadcastTimings timings = {},
                EncodingLibraries libraries = {});
    ~Broadcaster();
    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;

    void setReport(Report report);
    // Starts streaming; nothing happens while it runs.
    void start();
    // Ends the stream (listeners get its end). Waits for the threads a short while at most:
    // one held up by the server is left to end by itself, its sockets shut down, and reports
    // nothing more.
    void stop();
    bool running() const;
    BroadcastStatus status() const;
    // Asks the server for the listener count now; status().listenersAsked reaches the
    // number returned once it has answered (or failed to).
    int askListeners();

    // From the player, on its thread; neither waits on the sender or the server.
    // A new song starts: its title, which the stream shows from its sound on.
    void songStarted(const QString& title);
    // Decoded sound: frames × channels interleaved samples at this rate.
    void write(const std::int16_t* samples, std::size_t frames, long rate, int channels);
    // The sound so far was cut short (another song, a seek): what is not yet sent goes.
    void cut();

    // What one start() shares with its threads (defined beside them).
    struct Shared;

  private:
    std::shared_ptr<Shared> current() const;

    const int kbps_;
    UplinkMaker makeUplink_;
    const BroadcastTimings timings_;
    const EncodingLibraries libraries_;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::shared_ptr<Shared> shared_; // null while stopped
    std::thread sender_;
    std::thread titler_;
    std::thread counter_;
    QString lastTitle_;
    std::shared_ptr<const Report> report_;
};

} // namespace stream
