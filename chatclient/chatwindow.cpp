#include "chatclient/chatwindow.h"

#include "chatclient/chatclient.h"
#include "chatclient/memberlistmodel.h"
#include "desktop/ansi.h"
#include "desktop/desktop.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace chatclient {

ChatWindow::ChatWindow(ChatClient& client, QWidget* parent)
    : QWidget(parent), client_(client), transcript_(new QPlainTextEdit(this)),
      entry_(new QLineEdit(this)), members_(new QListView(this)),
      memberModel_(new MemberListModel(client, this)), status_(new QLabel(this)),
      notice_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Chat \u2013 ") + client_.room().roomName());
    resize(360, 300);

    transcript_->setReadOnly(true);
    transcript_->setMaximumBlockCount(2000);
    transcript_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A wrapped line is laid out when it is painted, which moves the end after the line was
    // appended: the transcript goes on following it unless the user scrolled away.
    QScrollBar* bar = transcript_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { followsEnd_ = value == bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (followsEnd_)
            bar->setValue(maximum);
    });
    members_->setFixedWidth(110);
    members_->setModel(memberModel_);
    members_->setUniformItemSizes(true); // a big channel's list lays out at once
    members_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    memberModel_->setDimColor(palette().color(QPalette::Disabled, QPalette::Text));
    members_->setToolTip(tr("Double-click a member to ignore or stop ignoring them"));
    // A typed line is one line of the room however long; IRC sends a long one in pieces.
    entry_->setMaxLength(4096);

    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    top->addWidget(transcript_, 1);
    top->addWidget(members_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addLayout(top, 1);
    layout->addWidget(entry_);
    layout->addWidget(status_);
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setVisible(client_.room().isNetworkRoom());
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice_->hide();
    layout->addWidget(notice_);

    connect(entry_, &QLineEdit::returnPressed, this, &ChatWindow::send);
    connect(members_, &QListView::doubleClicked, this, &ChatWindow::toggleIgnore);
    connect(&client_, &ChatClient::roomLine, this, &ChatWindow::appendLine);
    connect(&client_, &ChatClient::roomAction, this, &ChatWindow::appendAction);
    connect(&client_, &ChatClient::roomHistory, this, &ChatWindow::appendHistory);
    connect(&client_.room(), &ChatRoom::status, this, &ChatWindow::showStatus);
    connect(&client_, &ChatClient::ignoreChanged, memberModel_, &MemberListModel::refresh);
    connect(&client_, &ChatClient::signedOnChanged, this, &ChatWindow::refreshPrompt);
    connect(&client_, &ChatClient::membersRefreshed, memberModel_, &MemberListModel::refresh);

    for (const QString& line : client_.roomLines()) {
        const qsizetype tab = line.indexOf(QStringLiteral(":\t"));
        appendLine(line.left(tab), line.mid(tab + 2));
    }
    refreshPrompt(); // fills the member list too
}

void ChatWindow::send() {
    // Through the client's entry box, as any other program would type.
    client_.typeLine(entry_->text());
    // The typed text is kept if nobody is signed on after the call, so it can be sent later.
    if (client_.isSignedOn())
        entry_->clear();
}

void ChatWindow::showNotice(const QString& text) {
    notice_->setText(text);
    notice_->setToolTip(text);
    notice_->setVisible(!text.isEmpty());
}

void ChatWindow::appendLine(const QString& name, const QString& text) {
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    appendParagraph({{name + QLatin1Char(':'), bold}, {QLatin1Char(' ') + text, {}}});
}

void ChatWindow::appendAction(const QString& name, const QString& text) {
    QTextCharFormat italic;
    italic.setFontItalic(true);
    appendParagraph({{QStringLiteral("* %1 %2").arg(name, text), italic}});
}

// Greyed, with its time, so that nobody takes an old line for one said now.
void ChatWindow::appendHistory(const QString& name, const QString& text, bool action,
                               const QDateTime& time) {
    const QString when = HistoryTime(time);
    const QString said = HistoryText(name, text, action);
    QTextCharFormat grey;
    grey.setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    appendParagraph(
        {{QStringLiteral("[%1] %2").arg(when.isEmpty() ? tr("earlier") : when, said), grey}});
}

// Formats set directly, not written as HTML: the text goes in as it is, and no markup is
// parsed for a line of chat.
void ChatWindow::appendParagraph(std::initializer_list<Run> runs) {
    QTextCursor cursor(transcript_->document());
    cursor.movePosition(QTextCursor::End);
    if (!transcript_->document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    for (const Run& run : runs)
        cursor.insertText(run.text, run.format);
    if (followsEnd_)
        transcript_->verticalScrollBar()->setValue(transcript_->verticalScrollBar()->maximum());
}

void ChatWindow::showStatus(const QString& line) {
    status_->setText(line);
    status_->setToolTip(line);
    status_->show();
}

void ChatWindow::refreshPrompt() {
    const QString absent = client_.room().isNetworkRoom()
                               ? tr("Not in %1 yet").arg(client_.room().roomName())
                               : tr("Nobody is signed on");
    QString prompt = tr("Say something as %1").arg(client_.signedOnName());
    if (!entryHint_.isEmpty())
        prompt += QStringLiteral(" \u2013 ") + entryHint_;
    entry_->setPlaceholderText(client_.isSignedOn() ? prompt : absent);
    entry_->setEnabled(client_.isSignedOn());
    memberModel_->refresh(); // the signed-on name is the one in bold
}

void ChatWindow::setEntryHint(const QString& hint) {
    entryHint_ = hint;
    refreshPrompt();
}

void ChatWindow::toggleIgnore(const QModelIndex& index) {
    const QString name = index.data(MemberListModel::NameRole).toString();
    // The list is not redrawn here; ignoreChanged is connected to the model's refresh for that.
    client_.setIgnored(name, !client_.isIgnored(name));
}

} // namespace chatclient
