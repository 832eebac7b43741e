#pragma once

#include "commands/commandcontext.h"
#include "commands/commandtext.h"

namespace commands {

// The start, credit and end announcements, and the two commands that use them.
class Announcements {
  public:
    explicit Announcements(CommandContext& c) : c_(c) {}

    void AnnounceLoad();
    void AnnounceCredits(int waitSeconds);
    void AnnounceUnload();

    void adv(const Argument&);
    void exitProgram(const Argument&);

  private:
    CommandContext& c_;
};

} // namespace commands
