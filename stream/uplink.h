#pragma once

#include <QString>

#include <atomic>
#include <cstddef>

namespace stream {

// The link to the stream server. open, send and close come from the sender's thread;
// setTitle and listeners each from a thread of its own, at the same time as those and as
// each other; abandon from any thread.
class Uplink {
  public:
    enum class Opened { Ok, Lost, Refused };

    virtual ~Uplink() = default;

    // Connects as the mount's source; Refused (with *why) when trying again cannot help (wrong
    // password, no such mount, untrusted certificate), Lost (with *why) otherwise. Gives up
    // with Lost soon after `cancel` becomes true.
    virtual Opened open(QString* why, const std::atomic<bool>& cancel) = 0;
    // Sends MP3 bytes without waiting on the server; false (with *why) when the link is lost,
    // a server that takes nothing for a while included.
    virtual bool send(const unsigned char* data, std::size_t bytes, QString* why) = 0;
    // Ends the stream: listeners get its end.
    virtual void close() = 0;
    // Sets the stream's title, UTF-8 on the wire; false when the server did not take it. Gives
    // up soon after `cancel`, and within a few seconds whatever the server does.
    virtual bool setTitle(const QString& title, const std::atomic<bool>& cancel) = 0;
    // Listeners of the mount as the server tells them; -1 when it does not. Bounded as
    // setTitle is.
    virtual int listeners(const std::atomic<bool>& cancel) = 0;
    // Makes every call under way return soon (their sockets shut down); the link is not used
    // again after it.
    virtual void abandon() = 0;
};

} // namespace stream
