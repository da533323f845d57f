// A small fake of a LibreTranslate service on a free 127.0.0.1 port, for the translation
// tests: POST /translate answers {translatedText} made from the request ("[ru] text"), or
// fails as the test sets it to. Requests are recorded.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace wendrix::server::testing {

class FakeTranslationService {
 public:
  enum class Mode { kTranslate, kError, kStall, kNoTranslation };

  FakeTranslationService() {
    server_.Post("/translate", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(nlohmann::json::parse(request.body, nullptr, false));
        ++received_;
      }
      arrived_.notify_all();
      switch (mode_.load()) {
        case Mode::kTranslate: {
          const auto body = nlohmann::json::parse(request.body, nullptr, false);
          response.set_content(
              nlohmann::json{{"translatedText", "[" + body.value("target", std::string()) + "] " +
                                                    body.value("q", std::string())}}
                  .dump(),
              "application/json");
          return;
        }
        case Mode::kError:
          response.status = 500;
          response.set_content(R"({"error":"the model is not loaded"})", "application/json");
          return;
        case Mode::kNoTranslation:
          response.set_content(R"({"detectedLanguage":"en"})", "application/json");
          return;
        case Mode::kStall: {
          // Bounded, so stopping the fake never waits long for a stalled handler.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (!released_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          response.set_content(R"({"translatedText":"late"})", "application/json");
          return;
        }
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  ~FakeTranslationService() {
    released_ = true;
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set_mode(Mode mode) { mode_ = mode; }
  void release() { released_ = true; }
  int received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Waits until `count` requests have arrived; false when they have not within `limit`, so a
  // caller that never sends them fails instead of hanging.
  bool wait_received(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return received_ >= count; });
  }
  std::vector<nlohmann::json> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<Mode> mode_{Mode::kTranslate};
  std::atomic<bool> released_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  int received_ = 0;
  std::vector<nlohmann::json> requests_;
};

}  // namespace wendrix::server::testing
