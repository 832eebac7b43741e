#include "app/options.h"
#include "app/program.h"
#include "app/terminationsignals.h"
#include "library/settingsplace.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <optional>

namespace {

QtMessageHandler previousHandler = nullptr;

// Two harmless notices of Qt's that would otherwise open every console session.
void quietConsoleMessages(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
        message == QLatin1String("This plugin does not support raise()"))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

bool haveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// What the command line settles before anything runs: --help and the like, and wrong
// options, with their exit status.
std::optional<int> readCommandLine(int argc, char** argv, app::Options& options) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    QString error;
    switch (app::parseCommandLine(args, options, error)) {
    case app::CommandLine::Help:
        std::fputs(app::Usage().constData(), stdout);
        return 0;
    case app::CommandLine::Version:
        std::printf("quorvel %s\n", QUORVEL_VERSION);
        return 0;
    case app::CommandLine::Misused:
        std::fprintf(stderr, "quorvel: %s\n%s", qPrintable(error), app::Usage().constData());
        return 2;
    case app::CommandLine::Malformed:
        std::fprintf(stderr, "quorvel: %s\n", qPrintable(error));
        return 2;
    case app::CommandLine::Run:
        break;
    }
    return std::nullopt;
}

// Qt's platform: none of the display's on the console; without a display only the console.
std::optional<int> choosePlatform(const app::Options& options) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return std::nullopt;
    // On the console nobody sees the windows, even where there is a display: they live on
    // Qt's minimal platform, which loads no fonts and talks to no display server, so the
    // program neither costs their memory nor ends with the desktop.
    if (options.console) {
        qputenv("QT_QPA_PLATFORM", "minimal");
        return std::nullopt;
    }
    if (!haveDisplay()) {
        std::fputs("quorvel: no display; use --console to run in a terminal\n", stderr);
        return 1;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread leaves the signals to the event loop.
    app::TerminationSignals::block();
    // Read before the application exists, since --console decides the platform.
    app::Options options;
    if (const std::optional<int> status = readCommandLine(argc, argv, options))
        return *status;
    const library::SettingsPlace settingsPlace = library::settingsPlace(options.settings);
    if (options.printSettingsPath) {
        std::printf("%s\n", QFileInfo(settingsPlace.path).absoluteFilePath().toUtf8().constData());
        return 0;
    }
    if (const std::optional<int> status = choosePlatform(options))
        return *status;

    if (options.console)
        previousHandler = qInstallMessageHandler(quietConsoleMessages);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    // The player window is a tool window, which Qt does not count: closing the chat
    // window must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORVEL_APP_ID));

    app::Program program(options, settingsPlace);
    if (const std::optional<int> status = program.start())
        return *status;
    return application.exec();
}
