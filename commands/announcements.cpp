#include "commands/announcements.h"

#include "common/waits.h"

namespace commands {

QString CreditLine() {
    return ReplyPrefix() + QStringLiteral("\\›y Vundo");
}

QString AdvertLine(const QString& downloadPageAddress) {
    return QStringLiteral("«¬» < a href=") + downloadPageAddress +
           QStringLiteral("></U>get it here</A>");
}

QString LoadedLine(RoomPort& room) {
    return QStringLiteral("«¬» loaded ¬ by ") + room.signedOnName().toLower();
}

QString UnloadedLine(RoomPort& room) {
    return QStringLiteral("«¬» unloaded ¬ by ") + room.signedOnName().toLower();
}

void Announcements::AnnounceLoad() {
    c_.say(CreditLine());
    common::WaitPumpFirst(1);
    c_.say(LoadedLine(c_.d.room));
}

void Announcements::AnnounceCredits(int waitSeconds) {
    c_.say(CreditLine());
    common::WaitPumpFirst(waitSeconds);
    c_.say(AdvertLine(c_.d.downloadPageAddress));
}

void Announcements::AnnounceUnload() {
    c_.say(CreditLine());
    common::WaitPumpFirst(1);
    c_.say(UnloadedLine(c_.d.room));
}

void Announcements::adv(const Argument&) {
    AnnounceCredits(0);
}

// The farewell, its one-second wait included, must come before endNow(), since a ProcessEnd leaves
// the process there and nothing after it would run.
void Announcements::exitProgram(const Argument&) {
    AnnounceUnload();
    c_.d.end.endNow();
}

} // namespace commands
