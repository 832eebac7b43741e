#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QFile;
class QIODevice;
class QSocketNotifier;

namespace chatclient {

class ChatClient;

// The chat client driven from a terminal: each input line is typed into the entry box
// and sent, each line that enters the room is printed as "name:\ttext". Lines beginning
// with "/" drive the room instead. Actions, played-back history ("# history …") and the
// room's status lines ("# irc …") go to the error stream. Text is UTF-8 on both sides.
class ConsoleFrontEnd : public QObject {
    Q_OBJECT
  public:
    using Command = std::function<void(const QString& args)>;

    // Reads standard input, writes to standard output and standard error.
    explicit ConsoleFrontEnd(ChatClient& client, QObject* parent = nullptr);
    // Reads `inputFd` (not closed at the end); the devices must be open for writing and
    // outlive the front end.
    ConsoleFrontEnd(ChatClient& client, int inputFd, QIODevice* out, QIODevice* err,
                    QObject* parent = nullptr);
    ~ConsoleFrontEnd() override;

    // Starts reading; lines are handled from the event loop as they arrive.
    void start();
    bool inputHasEnded() const { return ended_; }
    // Reads no further input. Not an end of input: the program stops reading because it is
    // ending already, and inputEnded (a user's Ctrl-D) must not start that end a second time.
    void stopInput() { endInput(false); }
    // Whether the input is a terminal, where its end is the user's Ctrl-D.
    bool inputIsTerminal() const;

    // Adds the command "/word" (`word` given with or without the slash); the handler gets
    // the text after the first space. It takes precedence over a built-in of that name.
    void addCommand(const QString& word, Command handler);
    // Handles one line as if it had been read.
    void handleLine(const QString& line);

    // One line on the output, flushed.
    void print(const QString& line);
    // A status line ("# player …", "# members …") on the output, its control characters
    // escaped: names and paths in it cannot break it into stray lines or drive the terminal.
    void printStatus(const QString& line);
    // Whether the room's last status line, as printed, was `line`.
    bool printedLast(const QString& line) const { return lastRoomStatus_ == line; }
    // One line on the error stream, flushed.
    void complain(const QString& line);

  signals:
    // The input is exhausted; the front end keeps printing room lines.
    void inputEnded();

  private:
    void readInput();
    void endInput(bool tell = true);
    void handleCommand(const QString& line);
    void typeLine(const QString& line);
    // Hands the line read so far on, cut to a line's length.
    void takeLine();

    ChatClient& client_;
    int inputFd_;
    QIODevice* out_;
    QIODevice* err_;
    std::unique_ptr<QFile> ownOut_;
    std::unique_ptr<QFile> ownErr_;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray pending_; // input after the last line end, at most a line's worth
    bool cutting_ = false; // the line being read was too long: its rest is left out
    bool started_ = false;
    bool ended_ = false;
    QHash<QString, Command> commands_;
    QString lastRoomStatus_; // for printedLast()
};

} // namespace chatclient
