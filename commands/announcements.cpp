/*
 * Builds the program's announcement lines and says them in the room, a credit line first and a
 * second line after a wait. The signed-on name is read only after that wait, when the loaded or
 * unloaded line is built.
 */
#include "commands/announcements.h"

#include "common/waits.h"
#include "hostlink/hostlink.h"

namespace commands {

QString CreditLine() {
    return ReplyPrefix() + QStringLiteral("\\›y Vundo");
}

QString AdvertLine(const QString& downloadPageAddress) {
    return QStringLiteral("«¬» < a href=") + downloadPageAddress +
           QStringLiteral("></U>get it here</A>");
}

QString LoadedLine() {
    return QStringLiteral("«¬» loaded ¬ by ") + hostlink::SignedOnName().toLower();
}

QString UnloadedLine() {
    return QStringLiteral("«¬» unloaded ¬ by ") + hostlink::SignedOnName().toLower();
}

void Announcements::AnnounceLoad() {
    say(CreditLine());
    common::WaitPumpFirst(1);
    say(LoadedLine());
}

void Announcements::AnnounceCredits(int waitSeconds) {
    say(CreditLine());
    common::WaitPumpFirst(waitSeconds);
    say(AdvertLine(c_.d.downloadPageAddress));
}

void Announcements::AnnounceUnload() {
    say(CreditLine());
    common::WaitPumpFirst(1);
    say(UnloadedLine());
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
