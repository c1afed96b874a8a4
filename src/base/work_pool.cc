/*
 * Spreads indexed calls over a few threads that draw from one atomic counter. The calling thread
 * takes part as worker 0, and a first exception stops further calls from starting and is rethrown
 * after the join. Indices are handed out in ascending order, but calls may finish in another.
 */
#include "base/work_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace zvn {
namespace {

constexpr std::size_t MostDefaultThreads = 4;

}  // namespace

std::size_t default_pool_threads() {
    // hardware_concurrency returns 0 when the count is unknown; the clamp turns that into 1.
    auto const cores = static_cast<std::size_t>(std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(cores, 1, MostDefaultThreads);
}

void for_each_on_pool(std::size_t count, std::size_t threads,
                      std::function<void(std::size_t worker, std::size_t index)> const& work) {
    // No more threads than items: a handful of files is described faster than threads start.
    threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex error_mutex;

    auto const run = [&](std::size_t worker) {
        try {
            for (std::size_t index = next++; index < count && !failed; index = next++) work(worker, index);
        } catch (...) {
            std::lock_guard lock(error_mutex);
            // Later exceptions are dropped; calls already running on other threads still finish.
            if (!error) error = std::current_exception();
            failed = true;
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        for (std::size_t worker = 1; worker < threads; ++worker) helpers.emplace_back(run, worker);
        run(0);
    }  // the helpers join here
    if (error) std::rethrow_exception(error);
}

}  // namespace zvn
