// What the tag and loudness indexes share: their files' names and the thread that follows the
// listings.

#include "library/listingindex.h"

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using library::IndexThread;
using library::ListingJob;
using namespace std::chrono_literals;

namespace {

// The names users' caches already have: a changed name would lose every song learnt.
TEST(IndexFileFor, NamesUsersCachesHave) {
    const struct {
        const char* kind;
        QString folder;
        const char* file;
    } cases[] = {
        {"tags", "/music", "/cache/tags-ac6cc7ce1d81578ad4d8.sqlite"},
        {"loudness", "/music", "/cache/loudness-ac6cc7ce1d81578ad4d8.sqlite"},
        {"loudness", QString::fromUtf8("/home/carl/Music/Ödön"),
         "/cache/loudness-424dd6ff6fb73df9270e.sqlite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        EXPECT_EQ(
            library::indexFileFor("/cache", QString::fromLatin1(c.kind), c.folder).toStdString(),
            c.file);
    }
    // A relative folder is named as the absolute one it stands for.
    EXPECT_EQ(library::indexFileFor("/cache", u"tags", "music"),
              library::indexFileFor("/cache", u"tags", QDir::current().absoluteFilePath("music")));
}

// A thread whose listings wait until let go (or cut short), noting what it followed.
struct Follower {
    std::mutex mutex;
    std::condition_variable changed;
    QStringList followed;
    QStringList cutShort;
    int chores = 0;
    bool holding = true;

    IndexThread::Work work(const IndexThread*& thread) {
        return {{},
                [this, &thread](const ListingJob& job) {
                    std::unique_lock lock(mutex);
                    followed.append(job.folder);
                    changed.notify_all();
                    // The thread says nothing when it cuts: looked at every few milliseconds.
                    const auto end = std::chrono::steady_clock::now() + 10s;
                    while (holding && !thread->cut() && std::chrono::steady_clock::now() < end)
                        changed.wait_for(lock, 2ms);
                    if (thread->cut())
                        cutShort.append(job.folder);
                },
                [this] {
                    std::lock_guard lock(mutex);
                    ++chores;
                    changed.notify_all();
                }};
    }
    template <typename Until> void waitUntil(Until until) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, until);
    }
    void let() {
        std::lock_guard lock(mutex);
        holding = false;
        changed.notify_all();
    }
};

ListingJob listing(const QString& folder) {
    return {folder, std::make_shared<const library::SongNames>()};
}

TEST(IndexThread, FollowsTheLatestListingAndCutsTheOneFollowedShort) {
    Follower follower;
    const IndexThread* thread = nullptr;
    IndexThread index(follower.work(thread));
    thread = &index;
    index.follow(listing("a"));
    follower.waitUntil([&] { return follower.followed.size() == 1; });
    index.follow(listing("b")); // replaced by c before it is followed
    index.follow(listing("c"));
    follower.waitUntil([&] { return follower.followed.size() == 2; });
    EXPECT_FALSE(index.waitUntilIdle(20ms)) << "c is being followed";
    follower.let();
    ASSERT_TRUE(index.waitUntilIdle(10s));
    std::lock_guard lock(follower.mutex);
    EXPECT_EQ(follower.followed, (QStringList{"a", "c"}));
    EXPECT_EQ(follower.cutShort, QStringList{"a"});
}

TEST(IndexThread, DoesItsChoresOnceNothingIsFollowed) {
    Follower follower;
    const IndexThread* thread = nullptr;
    IndexThread index(follower.work(thread));
    thread = &index;
    index.follow(listing("a"));
    follower.waitUntil([&] { return follower.followed.size() == 1; });
    index.poke();
    std::this_thread::sleep_for(20ms);
    {
        std::lock_guard lock(follower.mutex);
        EXPECT_EQ(follower.chores, 0) << "not while a listing is followed";
    }
    follower.let();
    follower.waitUntil([&] { return follower.chores == 1; });
    std::lock_guard lock(follower.mutex);
    EXPECT_EQ(follower.chores, 1);
}

TEST(IndexThread, EndsWhileAListingIsFollowed) {
    Follower follower;
    const IndexThread* thread = nullptr;
    {
        IndexThread index(follower.work(thread));
        thread = &index;
        index.follow(listing("a"));
        follower.waitUntil([&] { return follower.followed.size() == 1; });
    } // the listing is cut short, or this would wait 10 s
    EXPECT_EQ(follower.cutShort, QStringList{"a"});
}

} // namespace
