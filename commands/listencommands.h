#pragma once

#include "commands/commandcontext.h"
#include "commands/commandtext.h"

namespace commands {

// Listen along: a stream of what plays, for the room to open.
class ListenCommands {
  public:
    explicit ListenCommands(CommandContext& c) : c_(c) {}

    void listen(const Argument&);
    void stopListen(const Argument&);
    void listenQuery(const Argument&);

  private:
    CommandContext& c_;
};

// The line that posts the stream's address in the room.
QString onAirLine(const QString& url);

} // namespace commands
