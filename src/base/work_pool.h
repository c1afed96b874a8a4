#pragma once

// Runs one function over many inputs on a few threads: describing thousands of font or graphic
// files is bound by the CPU (parsing, hashing), so a cold scan uses the machine's cores, while
// the number of threads, and with it the memory of the files being worked on at once, stays small.

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace zvn {

// The threads a pool uses by default: as many as the machine has cores, at most 4 (the program
// shares the computer with the user's own work).
[[nodiscard]] std::size_t default_pool_threads();

// Calls `work(worker, index)` once for every index in [0, count), on at most `threads` threads,
// the calling one included, and returns when every call has returned. `worker` (0 .. threads-1)
// names the thread, so that a caller can give each thread state of its own; indices are handed out
// one at a time, so long and short items mix. An exception thrown by `work` is rethrown here
// after the other threads have finished.
void for_each_on_pool(std::size_t count, std::size_t threads,
                      std::function<void(std::size_t worker, std::size_t index)> const& work);

// `work(worker, inputs[i])` for every input, on the pool; the results in the inputs' order.
template <class Input, class Work>
[[nodiscard]] auto map_on_pool(std::vector<Input> const& inputs, std::size_t threads, Work&& work)
    -> std::vector<std::invoke_result_t<Work&, std::size_t, Input const&>> {
    std::vector<std::invoke_result_t<Work&, std::size_t, Input const&>> results(inputs.size());
    for_each_on_pool(inputs.size(), threads,
                     [&](std::size_t worker, std::size_t index) { results[index] = work(worker, inputs[index]); });
    return results;
}

}  // namespace zvn
