#pragma once

#include "commands/commandcontext.h"
#include "commands/commandtext.h"

namespace commands {

// Commands that toggle the ignore box of room members by a piece of their names.
class IgnoreCommands {
  public:
    explicit IgnoreCommands(CommandContext& c) : c_(c) {}

    void ignore(const Argument& a);
    void unignore(const Argument& a);

  private:
    void toggleMatching(const QString& text, const QString& replyText);

    CommandContext& c_;
};

} // namespace commands
