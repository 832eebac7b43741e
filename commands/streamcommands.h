#pragma once

#include "commands/commandcontext.h"
#include "commands/commandtext.h"
#include "commands/titlepacing.h"

#include <QObject>
#include <QTimer>

namespace commands {

// Web addresses that ".play" and ".q" take (songs, radios, playlists), and what the player
// tells of them later, on its own: a failure, a radio's new title.
class StreamCommands {
  public:
    explicit StreamCommands(CommandContext& c);

    // When the text is an address (or reads as one of a kind the player refuses), plays or
    // queues it and says so; false for a search text, which is left to the search.
    bool play(const QString& text);
    bool queue(const QString& text);

    // ".radio NAME": plays the station of that name from the settings' [radio] section.
    void radio(const Argument& a);
    // ".radio?": lists the stations.
    void radioList(const Argument&);

    // The player could not play the address, or lost the stream: said once.
    void failed(const QString& why);
    // A radio's title changed: said, at most one line every few seconds.
    void titleChanged(const QString& title);

  private:
    // Says why the text is refused; false when it is no address of any kind.
    bool refused(const QString& text);
    void sayTitle(const QString& title);
    // Wakes for a waiting title when its gap is over.
    void scheduleDue();

    CommandContext& c_;
    TitlePacing pacing_;
    QString pacedFor_; // the address whose titles pacing_ follows
    QTimer due_;
};

} // namespace commands
