#pragma once

#include <QString>

#include <atomic>
#include <cstddef>

namespace stream {

// The link to the stream server. All calls come from the sender's thread.
class Uplink {
  public:
    enum class Opened { Ok, Lost, Refused };

    virtual ~Uplink() = default;

    // Connects as the mount's source; Refused (with *why) when trying again cannot help (wrong
    // password, mount in use, untrusted certificate), Lost (with *why) otherwise. Gives up
    // with Lost soon after `cancel` becomes true.
    virtual Opened open(QString* why, const std::atomic<bool>& cancel) = 0;
    // Sends MP3 bytes without waiting on the server; false (with *why) when the link is lost.
    virtual bool send(const unsigned char* data, std::size_t bytes, QString* why) = 0;
    // Sets the stream's title, UTF-8 on the wire; false when the server did not take it.
    virtual bool setTitle(const QString& title) = 0;
    // Ends the stream: listeners get its end.
    virtual void close() = 0;
    // Listeners of the mount as the server tells them; -1 when it does not.
    virtual int listeners() = 0;
};

} // namespace stream
