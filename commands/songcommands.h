#pragma once

#include "commands/commandcontext.h"
#include "commands/commandtext.h"

namespace commands {

// Commands that choose what plays: search and choice, random songs, the whole folder in
// turn, next and previous, the queue and shuffle.
class SongCommands {
  public:
    explicit SongCommands(CommandContext& c) : c_(c) {}

    void play(const Argument& a);
    void cancel(const Argument&);
    void rand(const Argument&);
    void ran(const Argument& a);
    void playAll(const Argument&);
    void next(const Argument&);
    void previous(const Argument&);
    void queue(const Argument& a);
    void queueList(const Argument&);
    void unqueue(const Argument& a);
    void clearQueue(const Argument&);
    void shuffleOn(const Argument&);
    void shuffleOff(const Argument&);

    // Selects a random song in File1, plays it and says so; never fails.
    void PlayRandomSong();
    // A song ended by itself: the queue's first plays, unless a pass decides what follows.
    void songEnded();

  private:
    void PlayIt(const QString& sstring);
    void choose(const QString& numberText);
    void PlayRandomGrp(const QString& RndFile);
    void queueMatching(const QString& text);
    void queuePick(const QString& numberText);
    void enqueue(const QString& name);
    // The names of the songs whose file names hold `text`; when none does, those whose tags
    // hold `tagText` (the index's order and folding).
    QStringList matching(const QString& text, const QString& tagText) const;

    CommandContext& c_;
};

} // namespace commands
