// Runs blocking work (an HTTP exchange) on a worker pool and resumes the
// awaiting coroutine on its own executor, so the store's loop never blocks and
// the store's state is only touched from the loop.
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <asio/any_io_executor.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace wendrix {

// `fn` runs on `pool`; its result (or exception) is delivered back on `home`,
// the awaiting coroutine's executor. Deliberately not a coroutine itself: g++
// 12 destroys lambda captures of coroutine parameters twice.
template <class T>
asio::awaitable<T> run_blocking(asio::thread_pool& pool, asio::any_io_executor home, std::function<T()> fn) {
  auto work = std::make_shared<std::function<T()>>(std::move(fn));
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(
      [&pool, home, work](auto handler) {
        using Handler = decltype(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        asio::post(pool, [shared, work, home] {
          std::exception_ptr error;
          T value{};
          try {
            value = (*work)();
          } catch (...) {
            error = std::current_exception();
          }
          asio::post(home, [shared, error, value = std::move(value)]() mutable {
            std::move(*shared)(error, std::move(value));
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace wendrix
