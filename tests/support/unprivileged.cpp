/*
 * Chooses the user that test servers run as and prepares their files and command line for it. When
 * the effective user is root, handOver() changes ownership to nobody and unprivilegedCommand()
 * puts setpriv in front; otherwise a null user leaves both without effect. Ask
 * unprivilegedUnavailableReason() first: as root without a user nobody, the command would come
 * back without setpriv.
 */
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace testsupport {

const passwd* unprivilegedUser() {
    return ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
}

QString setprivPath() {
    return QStandardPaths::findExecutable(QStringLiteral("setpriv"));
}

QString unprivilegedUnavailableReason() {
    if (::geteuid() == 0 && (!unprivilegedUser() || setprivPath().isEmpty()))
        return QStringLiteral("running as root without a user nobody or setpriv to run servers as");
    return {};
}

// Changes the folder itself first, then its entries, recursing into subfolders; a chown that fails
// ends the work in that folder.
void handOver(const QString& path, const passwd* user) {
    if (!user || ::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) != 0)
        return;
    const QDir folder(path);
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString child = folder.filePath(name);
        if (QFileInfo(child).isDir())
            handOver(child, user);
        else if (::chown(QFile::encodeName(child).constData(), user->pw_uid, user->pw_gid) != 0)
            return;
    }
}

QStringList unprivilegedCommand(const QString& program, const QStringList& args) {
    const passwd* user = unprivilegedUser();
    if (!user)
        return QStringList{program} + args;
    // Root's supplementary groups would outlive a change of uid and gid alone, hence
    // --clear-groups.
    return QStringList{setprivPath(),
                       QStringLiteral("--reuid=%1").arg(user->pw_uid),
                       QStringLiteral("--regid=%1").arg(user->pw_gid),
                       QStringLiteral("--clear-groups"),
                       QStringLiteral("--reset-env"),
                       program} +
           args;
}

} // namespace testsupport
