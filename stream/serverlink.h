#pragma once

// The connection under stream::ServerSocket, made by the stream's network module
// (stream/qtserverlink.cpp), which alone links Qt's network library: a program that never
// streams maps none of it.

#include "stream/serversocket.h"

namespace stream {

class ServerLink {
  public:
    virtual ~ServerLink() = default;
    // As ServerSocket's calls of the same names, but for the cutter, which ServerSocket holds.
    virtual ServerSocket::Reach connectPlain(const ServerSocket::Target& target, Deadline until,
                                             QString* why) = 0;
    virtual ServerSocket::Reach shakeHands(Deadline until, QString* why) = 0;
    virtual bool write(QByteArrayView bytes) = 0;
    virtual qint64 unsent() const = 0;
    virtual bool flush() = 0;
    virtual QByteArray read(Deadline until, std::chrono::milliseconds step, bool* closed) = 0;
    virtual void limitSystemBuffer(int bytes) = 0;
    virtual bool connected() const = 0;
    virtual QString error() const = 0;
    // The connected socket's descriptor; -1 when there is none.
    virtual int descriptor() const = 0;
    virtual void close() = 0;
};

// The module's one way in: the function named kServerLinkEntriesSymbol gives this table.
struct ServerLinkEntries {
    int version;
    // A new connection that gives up soon after `cancel` (may be null) becomes true; owned by
    // the caller.
    ServerLink* (*make)(const std::atomic<bool>* cancel);
};

inline constexpr int kServerLinkEntriesVersion = 1;
inline constexpr char kServerLinkEntriesSymbol[] = "quorvel_server_link_entries";

} // namespace stream
