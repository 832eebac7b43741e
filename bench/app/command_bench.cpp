// A dot-command from typed to carried out: the owner types a query into the local room, and
// the time is taken from the moment the room shows the typed line to the moment it shows the
// player's answer, through the chat client, the room monitor and the command table. Beside it
// the floor: from typing to the room showing the typed line, which every command pays first.
// Usage: command_bench [WORKDIR] [ROUNDS]   (needs sox and lame; QT_QPA_PLATFORM=offscreen)
// Target: the answer within 1 ms of the typed line (median).

#include "benchwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString work =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + "/quorvel-command-bench";
    const int rounds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 200;
    if (!bench::makeToneSong(work, 5)) {
        std::fprintf(stderr, "cannot make the test song (sox and lame needed)\n");
        return 2;
    }

    bench::BenchWindow window(work);
    chatclient::ChatClient& client = window.client;
    app::Form2& form = *window.form;
    form.Form_Load();
    // Let the load announcement and its waits pass.
    QTimer::singleShot(3000, qApp, &QCoreApplication::quit);
    QApplication::exec();

    const QString words[] = {QStringLiteral(".vol?"), QStringLiteral(".mp3s?")};
    for (const QString& word : words) {
        std::vector<double> shown, answered;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer clock;
            qint64 typedShown = -1, answerShown = -1;
            QEventLoop loop;
            const auto c = QObject::connect(
                &client, &chatclient::ChatClient::roomLine,
                [&](const QString& name, const QString& text) {
                    if (name != QLatin1String("bench"))
                        return;
                    if (text == word && typedShown < 0)
                        typedShown = clock.nsecsElapsed();
                    else if (typedShown >= 0 && answerShown < 0) {
                        answerShown = clock.nsecsElapsed();
                        loop.quit();
                    }
                });
            QTimer::singleShot(2000, &loop, &QEventLoop::quit);
            clock.start();
            client.typeLine(word);
            loop.exec();
            QObject::disconnect(c);
            if (typedShown < 0 || answerShown < 0) {
                std::fprintf(stderr, "%s: no answer\n", qPrintable(word));
                return 1;
            }
            shown.push_back(double(typedShown) / 1e6);
            answered.push_back(double(answerShown - typedShown) / 1e6);
        }
        const Spread s = spread(shown), a = spread(answered);
        std::printf("%-7s typed line shown  %7.3f / %7.3f / %7.3f ms   answer after it  %7.3f / "
                    "%7.3f / %7.3f ms  (min / median / max of %d)\n",
                    qPrintable(word), s.min, s.median, s.max, a.min, a.median, a.max, rounds);
    }
    return 0;
}
