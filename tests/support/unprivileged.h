#pragma once

// Servers that refuse root (ZNC, Atheme) or should not have it run as "nobody" when the
// tests run as root, started through setpriv; as an ordinary user they run as that user.

#include <QString>
#include <QStringList>

#include <pwd.h>

namespace testsupport {

// The user to run servers as: nobody when the tests run as root, else null (ourselves).
const passwd* unprivilegedUser();
QString setprivPath();
// Empty when servers can be run unprivileged here; else why not.
QString unprivilegedUnavailableReason();
// Gives the folder `path` and everything in it to `user` (nothing when null).
void handOver(const QString& path, const passwd* user);
// The command line that runs `program` with `args` as unprivilegedUser(): setpriv first
// when there is one. The first entry is the program to start.
QStringList unprivilegedCommand(const QString& program, const QStringList& args);

} // namespace testsupport
