// The one budget a link's writes spend, on a clock of our own: when each command may go.

#include "irc/sendbudget.h"

#include <QByteArrayList>
#include <QString>

#include <gtest/gtest.h>

using namespace irc;

namespace {

struct BudgetCase {
    const char* name;
    int burst;
    int intervalMs;
    // "N at T": N commands ready at T ms, written in order as soon as the budget lets each;
    // "link": a new link; "flood": the server closed the last one for flooding.
    QByteArrayList steps;
    QByteArrayList written; // the time each command went, in order
};

QByteArrayList run(const BudgetCase& c) {
    SendBudget budget(c.burst, c.intervalMs);
    QByteArrayList out;
    qint64 last = 0; // commands go in order: none before the one ahead of it
    for (const QByteArray& step : c.steps) {
        if (step == "link") {
            budget.newLink();
        } else if (step == "flood") {
            budget.floodClosed();
        } else {
            const QList<QByteArray> parts = step.split(' ');
            const int count = parts[0].toInt();
            last = std::max(last, parts[2].toLongLong());
            for (int i = 0; i < count; ++i) {
                last += budget.waitMs(last);
                EXPECT_TRUE(budget.mayWrite(last));
                budget.spend(last);
                out << QByteArray::number(last);
            }
        }
    }
    return out;
}

} // namespace

TEST(SendBudget, WhenEachCommandGoes) {
    const BudgetCase cases[] = {
        // CAP LS, NICK, USER, CAP REQ, CAP END, JOIN; then the first three channel lines.
        {"registration and JOIN spend the burst first; the lines then go at the pace", 5, 1500,
         {"6 at 0", "3 at 0"},
         {"0", "0", "0", "0", "0", "1500", "3000", "4500", "6000"}},
        {"a burst, then one per interval however many wait", 3, 1000, {"6 at 0"},
         {"0", "0", "0", "1000", "2000", "3000"}},
        {"a quiet while gives the whole burst back, never more", 3, 1000,
         {"3 at 0", "4 at 60000"},
         {"0", "0", "0", "60000", "60000", "60000", "61000"}},
        {"a PING and a PONG count as any line", 2, 1000, {"1 at 0", "1 at 0", "1 at 0"},
         {"0", "0", "1000"}},
        // The lines not known taken go again behind the new registration, at the pace.
        {"after a reconnect, registration first, then the resent lines paced", 5, 1500,
         {"5 at 0", "link", "6 at 2000", "4 at 2000"},
         {"0", "0", "0", "0", "0", "2000", "2000", "2000", "2000", "2000", "3500", "5000",
          "6500", "8000", "9500"}},
        {"a new link at once after a spent burst starts whole: the server counts per link", 2,
         1000, {"4 at 0", "link", "2 at 2000"}, {"0", "0", "1000", "2000", "2000", "2000"}},
        {"a flood close halves the next link's burst and doubles its interval", 4, 1000,
         {"4 at 0", "flood", "link", "4 at 5000"},
         {"0", "0", "0", "0", "5000", "5000", "7000", "9000"}},
        {"flood closes slow it down three times at most", 8, 500,
         {"flood", "flood", "flood", "flood", "flood", "link", "3 at 0"},
         {"0", "4000", "8000"}},
        {"a slow interval keeps slowing from where it is", 1, 3000, {"flood", "link", "2 at 0"},
         {"0", "6000"}},
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c).join(' ').toStdString(), c.written.join(' ').toStdString());
    }
}

TEST(SendBudget, FloodClosesAreToldFromOtherReasons) {
    const struct {
        const char* reason;
        bool flood;
    } cases[] = {
        {"Closing link: (Carl@127.0.0.1) [Excess Flood]", true},
        {"Flooding", true},
        {"Max SendQ exceeded", true},
        {"Closing Link: client.example (SendQ exceeded)", true},
        {"killed: Excess flood", true},
        {"Closing link: (Carl@127.0.0.1) [Ping timeout: 120 seconds]", false},
        {"Server going down", false},
        {"connection closed by the server", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(closedForFlooding(QString::fromUtf8(c.reason)), c.flood) << c.reason;
}
