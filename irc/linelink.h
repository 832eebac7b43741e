#pragma once

// The link under irc::LineSocket, made by the IRC network module (irc/tcplinelink.cpp), which
// alone links Qt's network library: a program that never goes on IRC maps none of it.

#include <QByteArray>
#include <QString>

namespace irc {

class LineLink {
  public:
    // What the link tells its owner, on the application's thread.
    class Events {
      public:
        virtual void connected() = 0;
        // One whole line, without CR LF. The owner may end the link from here.
        virtual void lineReceived(const QByteArray& line) = 0;
        // Bytes arrived: the peer is alive.
        virtual void activity() = 0;
        // The link ended by itself; `reason` empty: the peer closed it.
        virtual void lost(const QString& reason, bool retry) = 0;

      protected:
        ~Events() = default;
    };

    virtual ~LineLink() = default;
    // As LineSocket's calls of the same names.
    virtual void connectTo(const QString& host, quint16 port, bool tls,
                           const QByteArray& fingerprint, const QByteArray& plainProbe) = 0;
    virtual void writeLine(const QByteArray& line) = 0;
    virtual void abort() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

// The module's one way in: the function named kLineLinkEntriesSymbol gives this table.
struct LineLinkEntries {
    int version;
    // A new link that tells `events` what happens; owned by the caller.
    LineLink* (*make)(LineLink::Events& events);
};

inline constexpr int kLineLinkEntriesVersion = 1;
inline constexpr char kLineLinkEntriesSymbol[] = "quorvel_line_link_entries";

} // namespace irc
