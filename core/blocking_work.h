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

#include <exception>
#include <utility>

namespace wendrix {

// `fn` runs on `pool`; its result (or exception) is delivered back on the
// caller's executor.
template <class T, class F>
asio::awaitable<T> run_blocking(asio::thread_pool& pool, F fn) {
  auto home = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(
      [&pool, home, fn = std::move(fn)](auto handler) mutable {
        asio::post(pool, [handler = std::move(handler), fn = std::move(fn), home]() mutable {
          std::exception_ptr error;
          T value{};
          try {
            value = fn();
          } catch (...) {
            error = std::current_exception();
          }
          asio::post(home, [handler = std::move(handler), error, value = std::move(value)]() mutable {
            std::move(handler)(error, std::move(value));
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace wendrix
