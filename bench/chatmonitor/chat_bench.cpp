// Cost of the monitor's handling of one new room line, by the size of the room's history.
// The two sizes run side by side; their times should match, since a new line is read by
// its index and nothing else of the transcript is touched.

#include "chatmonitor/chat.h"
#include "desktop/desktop.h"

#include <QByteArray>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace desktop;

namespace {

// A room laid out by hand: its text control answers the line count and a line by index.
struct Room {
    std::vector<QByteArray> lines;

    Room() {
        const DWORD pid = CreateProcessSpace();
        const HWND frame = CreateWindowA("AOL Frame25", "Client", 0, pid);
        const HWND area = CreateWindowA("MDIClient", "", frame, pid);
        // Other client windows come first in the walk, as they do in a busy client.
        for (int i = 0; i < 3; ++i)
            CreateWindowA("AOL Child", "Mail", area, pid);
        const HWND chat = CreateWindowA("AOL Child", "Lobby", area, pid);
        CreateWindowA("RICHCNTL", "", chat, pid, [this](HWND w, UINT msg, WPARAM wp, LPARAM lp) {
            return roomText(w, msg, wp, lp);
        });
        CreateWindowA("RICHCNTL", "", chat, pid);
        CreateWindowA("_AOL_Listbox", "", chat, pid);
        CreateWindowA("_AOL_Icon", "", chat, pid);
        CreateWindowA("_AOL_Static", "", chat, pid);
    }

    LRESULT roomText(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == EM_GETLINECOUNT)
            return static_cast<LRESULT>(lines.size());
        if (msg != EM_GETLINE)
            return DefWindowProcA(w, msg, wp, lp);
        if (wp >= lines.size())
            return 0;
        auto* buffer = reinterpret_cast<unsigned char*>(lp);
        const std::size_t size = buffer[0] | (buffer[1] << 8);
        const QByteArray& line = lines[wp];
        const std::size_t n = std::min(size, static_cast<std::size_t>(line.size()));
        std::memcpy(buffer, line.constData(), n);
        return static_cast<LRESULT>(n);
    }

    void say(int n) {
        lines.push_back("Member" + QByteArray::number(n % 23) + ":\t.play song " +
                        QByteArray::number(n));
    }
};

void NewLineAfterHistory(benchmark::State& state) {
    const auto history = static_cast<int>(state.range(0));
    constexpr int kRefillEvery = 1000; // keeps the history near its size during the run
    ResetDesktop();
    Room room;
    for (int i = 0; i < history; ++i)
        room.say(i);
    chatmonitor::Chat chat;
    std::int64_t raised = 0;
    QObject::connect(&chat, &chatmonitor::Chat::ChatMsg,
                     [&raised](const QString& name, const QString& said) {
                         benchmark::DoNotOptimize(name.size() + said.size());
                         ++raised;
                     });
    chat.start();

    int added = 0;
    for (auto _ : state) {
        if (added == kRefillEvery) {
            state.PauseTiming();
            room.lines.resize(static_cast<std::size_t>(history));
            chat.checkRoom(); // the count dropped: the monitor starts again from here
            added = 0;
            state.ResumeTiming();
        }
        room.say(history + added++);
        chat.checkRoom();
    }
    if (raised != static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("the monitor did not raise every new line exactly once");
    state.SetItemsProcessed(raised);
    ResetDesktop();
}

} // namespace

BENCHMARK(NewLineAfterHistory)->Arg(10)->Arg(10000);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
