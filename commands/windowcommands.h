#pragma once

#include "commands/commandcontext.h"
#include "commands/commandtext.h"

namespace commands {

// Commands that hide and show the player window.
class WindowCommands {
  public:
    explicit WindowCommands(CommandContext& c) : c_(c) {}

    void minimize(const Argument&);
    void maximize(const Argument&);

  private:
    CommandContext& c_;
};

} // namespace commands
