// A print server's serving side inside the test process: accepts connections on 127.0.0.1 and
// runs serve_connection for each on a thread of its own, recording how each one ended. Its
// bitmap cache is the one given, or one of its own in a temporary folder.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/front/factory_linux.h"
#include "dolm/remote/bitmap_cache.h"
#include "dolm/remote/remote_client.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_settings.h"

namespace remote_test {

class serving_side {
  public:
    // objects: the factory for serve_connection; null means the system's, with the tests'
    // settings. cache: the cache the connections share; null means one of its own.
    explicit serving_side(dolm::factory* objects = nullptr, dolm::bitmap_cache* cache = nullptr)
        : objects_(objects != nullptr ? *objects : own_objects_),
          own_cache_(folder_.path() / "serving.cache"),
          services_{cache != nullptr ? *cache : own_cache_} {
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    ~serving_side() {
        stop_ = true;
        accept_thread_.join();
        for (std::thread& t : connections_) t.join();
    }
    std::string port() const { return listener_.port; }
    // Bounds for the commands of the connections accepted from now on.
    void set_bounds(const dolm::command_bounds& bounds) {
        bounds_ = bounds;
        services_.bounds = &bounds_;
    }

    // What ended each finished connection ("" for a clean end), in the order they finished,
    // waiting up to 10 s for `count` of them. A connection's error is recorded before its
    // socket closes.
    std::vector<std::string> errors(std::size_t count) {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (errors_.size() >= count) return errors_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "connections did not end";
        return {};
    }

  private:
    void accept_loop() {
        while (!stop_) {
            if (!listener_.socket.wait_readable(std::chrono::milliseconds(20))) continue;
            auto connection = std::make_shared<dolm::sockstream>();
            connection->socket().accept(listener_.socket);
            connections_.emplace_back([this, connection] { serve(*connection); });
        }
    }
    void serve(dolm::sockstream& connection) {
        std::string error;
        try {
            dolm::serve_connection(connection, objects_, services_);
        } catch (const std::exception& e) {
            error = e.what();
            if (error.empty()) error = "?";
        }
        std::lock_guard<std::mutex> hold(lock_);
        errors_.push_back(error);
    }

    test_support::listener listener_;
    dolm::settings settings_ = test_support::test_settings();
    dolm::factory_linux own_objects_{settings_};
    dolm::factory& objects_;
    test_support::temp_dir folder_;
    dolm::bitmap_cache own_cache_;
    dolm::connection_services services_;
    dolm::command_bounds bounds_;
    std::mutex lock_;
    std::vector<std::string> errors_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> connections_;  // touched by the accept thread, then the destructor
    std::thread accept_thread_;
};

}  // namespace remote_test
