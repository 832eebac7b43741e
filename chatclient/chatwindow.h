#pragma once

#include <QDateTime>
#include <QTextCharFormat>
#include <QWidget>

#include <initializer_list>

class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QPlainTextEdit;

namespace chatclient {

class ChatClient;
class MemberListModel;

// A small window on the chat client: the room's transcript, an entry line that types
// into the client's entry box, the members with the ignored ones marked, and for a network
// room a status line with the connection's state.
class ChatWindow : public QWidget {
    Q_OBJECT
  public:
    explicit ChatWindow(ChatClient& client, QWidget* parent = nullptr);

    QPlainTextEdit* transcript() const { return transcript_; }
    QLineEdit* entry() const { return entry_; }
    QListView* memberView() const { return members_; }
    QLabel* statusLine() const { return status_; }
    QLabel* noticeLine() const { return notice_; }

    // A notice of the program's own below the entry line, never typed into the room;
    // "" hides the line.
    void showNotice(const QString& text);
    // A hint of the program's own, shown in the empty entry line after "Say something as
    // NAME"; "" for none.
    void setEntryHint(const QString& hint);

  private:
    void send();
    void appendLine(const QString& name, const QString& text);
    void appendAction(const QString& name, const QString& text);
    void appendHistory(const QString& name, const QString& text, bool action,
                       const QDateTime& time);
    // A line of the transcript in pieces, each with its format.
    struct Run {
        QString text;
        QTextCharFormat format;
    };
    void appendParagraph(std::initializer_list<Run> runs);
    void showStatus(const QString& line);
    void refreshPrompt();
    void toggleIgnore(const QModelIndex& index);

    ChatClient& client_;
    QPlainTextEdit* transcript_;
    QLineEdit* entry_;
    QListView* members_;
    MemberListModel* memberModel_;
    QLabel* status_;
    QLabel* notice_;
    QString entryHint_;
    // Whether the transcript shows its newest line, and so keeps showing it as lines come.
    bool followsEnd_ = true;
};

} // namespace chatclient
