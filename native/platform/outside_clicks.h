// Watches left-button presses anywhere on the X display (the RECORD
// extension sees every client's input), and reports each one with its root
// position in GDK coordinates on the main thread. The caller decides whether
// the press landed in one of its own windows.
//
// Runs one thread with two display connections of its own (RECORD needs a
// control and a data connection); stops and joins it on destruction.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "native/platform/main_thread_queue.h"

namespace wendrix::platform {

class OutsideClicks {
 public:
  using OnPress = std::function<void(double root_x, double root_y)>;

  // `display_name`: the display GDK opened. `scale`: device pixels per GDK
  // coordinate. Returns nullptr when the display offers no RECORD extension
  // (the monitor then reports nothing).
  static std::unique_ptr<OutsideClicks> start(const std::string& display_name, int scale, MainThreadQueue& main,
                                              OnPress on_press);
  ~OutsideClicks();
  OutsideClicks(const OutsideClicks&) = delete;
  OutsideClicks& operator=(const OutsideClicks&) = delete;

 private:
  struct Connections;
  OutsideClicks(std::unique_ptr<Connections> connections, int scale, MainThreadQueue& main, OnPress on_press);
  void run();

  std::unique_ptr<Connections> connections_;
  int scale_;
  MainThreadQueue& main_;
  OnPress on_press_;
  std::thread thread_;
};

}  // namespace wendrix::platform
