#pragma once

#include "commands/commandcontext.h"
#include "commands/commandtext.h"

namespace commands {

// Commands that look after the music folder.
class FolderCommands {
  public:
    explicit FolderCommands(CommandContext& c) : c_(c) {}

    void dir(const Argument& a);
    void dirQuery(const Argument&);
    void refreshDir(const Argument&);
    void songCount(const Argument&);

    // The folder that ".dir" lists for the text typed: "~" expanded, made absolute.
    static QString typedFolder(const QString& text);

  private:
    CommandContext& c_;
};

} // namespace commands
