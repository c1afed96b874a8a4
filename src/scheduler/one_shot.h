#pragma once

// A channel that carries exactly one value from one sender to one receiver. A sender dropped
// without sending closes the channel, and the receiver learns that instead of waiting for ever:
// a page command waiting for a sync whose worker went away answers at once.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zvn {

namespace one_shot_detail {

template <class T>
struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false;  // a value arrived or the sender is gone
};

}  // namespace one_shot_detail

template <class T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<one_shot_detail::State<T>> state) : state_(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneShotSender(OneShotSender const&) = delete;
    OneShotSender& operator=(OneShotSender const&) = delete;
    ~OneShotSender() { close(); }

    // Delivers the value and closes the channel. A receiver that is gone is no error.
    void send(T value) && {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->closed) state_->value = std::move(value);
            state_->closed = true;
        }
        state_->ready.notify_all();
        state_.reset();
    }

private:
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<one_shot_detail::State<T>> state_;
};

template <class T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<one_shot_detail::State<T>> state) : state_(std::move(state)) {}

    // Blocks until the value arrives (it) or the sender is dropped without one (nullopt).
    [[nodiscard]] std::optional<T> receive() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->closed; });
        return std::move(state_->value);
    }
    [[nodiscard]] bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return state_->closed;
    }

private:
    std::shared_ptr<one_shot_detail::State<T>> state_;
};

template <class T>
struct OneShotChannel {
    OneShotSender<T> sender;
    OneShotReceiver<T> receiver;
};

template <class T>
[[nodiscard]] OneShotChannel<T> make_one_shot() {
    auto state = std::make_shared<one_shot_detail::State<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace zvn
