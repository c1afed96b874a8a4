/*
 * Checks a helper that spreads indexed items over several threads and returns once they are done.
 * `map_on_pool` puts each result at the index of its input, and `for_each_on_pool` hands the
 * callback a worker number for state kept per thread. An exception from a callback reaches the
 * caller.
 */
#include "base/work_pool.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zvn {
namespace {

TEST(WorkPool, AnswersInTheInputsOrderWhateverTheNumberOfThreads) {
    std::vector<int> inputs(200);
    for (int i = 0; i < 200; ++i) inputs[static_cast<std::size_t>(i)] = i;
    // Covers the extremes as well: zero threads must still do the work, and 500 is more than the
    // 200 items.
    for (std::size_t threads : {0u, 1u, 3u, 500u}) {
        SCOPED_TRACE(threads);
        auto const out = map_on_pool(inputs, threads, [](std::size_t, int const& n) { return std::to_string(n * n); });
        ASSERT_EQ(out.size(), inputs.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], std::to_string(inputs[i] * inputs[i]));
    }
    EXPECT_TRUE(map_on_pool(std::vector<int>{}, 4, [](std::size_t, int const& n) { return n; }).empty());
}

TEST(WorkPool, EachItemOnceAndEachWorkerOnOneThreadOfAtMostThoseAsked) {
    // Guards both `calls` and the map, which the callback changes from several threads.
    std::mutex mutex;
    std::vector<int> calls(1000, 0);
    std::map<std::size_t, std::set<std::thread::id>> threads_of_worker;
    for_each_on_pool(calls.size(), 3, [&](std::size_t worker, std::size_t index) {
        std::lock_guard lock(mutex);
        ++calls[index];
        threads_of_worker[worker].insert(std::this_thread::get_id());
    });
    for (auto n : calls) ASSERT_EQ(n, 1);
    EXPECT_LE(threads_of_worker.size(), 3u);
    for (auto const& [worker, ids] : threads_of_worker) {
        EXPECT_LT(worker, 3u);
        EXPECT_EQ(ids.size(), 1u);  // per-worker state is never shared between threads
    }
    // Worker 0 is the caller itself; on a busy machine the started threads may take every item first.
    if (auto const caller = threads_of_worker.find(0); caller != threads_of_worker.end()) {
        EXPECT_TRUE(caller->second.contains(std::this_thread::get_id()));
    }
    EXPECT_GE(default_pool_threads(), 1u);
    EXPECT_LE(default_pool_threads(), 4u);
}

TEST(WorkPool, RethrowsAFailureAfterEveryThreadStopped) {
    // Counts callbacks in progress, so both ways out must lower it. A value of 0 after the throw
    // shows that none was still running, which matters because the callback refers to this local.
    std::atomic<int> running{0};
    auto const fail = [&] {
        for_each_on_pool(100, 4, [&](std::size_t, std::size_t index) {
            ++running;
            if (index == 10) {
                --running;
                throw std::runtime_error("item 10");
            }
            --running;
        });
    };
    EXPECT_THROW(fail(), std::runtime_error);
    EXPECT_EQ(running.load(), 0);
}

}  // namespace
}  // namespace zvn
