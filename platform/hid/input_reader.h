#pragma once
// plat::InputReader: the reader thread of one open HID device. It calls
// `read` in a loop (each call waits at most kReadTimeout, so a stop is seen
// soon), copies each input report and posts it to the event loop, where the
// current handler gets the bytes after the report ID, in the order read. A
// read error (the device was unplugged) posts `on_lost` once and ends the
// thread.
//
// Owns the thread and the handler; borrows the EventLoop, which must outlive
// it. Tasks already posted when the reader is destroyed find it gone and do
// nothing, so no handler or `on_lost` call starts after the destructor (or
// stop()) returns.
// Thread safety: construct, destroy and call members on the loop thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <thread>

#include "platform/core/event_loop.h"
#include "platform/hid/hid_transport.h"

namespace plat {

class InputReader {
 public:
  static constexpr std::chrono::milliseconds kReadTimeout{100};
  // Room for the longest report hidraw hands out (HID_MAX_BUFFER_SIZE).
  static constexpr std::size_t kReadBufferSize = 16384;

  // Reads one report into `buffer`, waiting at most `timeout`: the number of
  // bytes read, 0 when none came, negative on an error that ends reading.
  // Called on the reader thread only.
  using ReadFn = std::function<int(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout)>;

  // Starts the reader thread. `strip_report_id`: reports start with their
  // ID byte (the device uses report IDs), which the handler does not get.
  // `on_lost` runs on the loop thread after a read error.
  InputReader(EventLoop& loop, ReadFn read, bool strip_report_id, std::function<void()> on_lost);
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // Installs the receiver of input reports; an empty function drops them.
  void set_handler(HidInputHandler handler);
  // Stops and joins the thread (waits at most about kReadTimeout) and ends
  // delivery; later calls do nothing. After it, `read` is no longer called.
  void stop();

 private:
  struct Shared;  // what posted tasks reach through a weak pointer
  void run(std::stop_token stop);

  EventLoop& loop_;
  const ReadFn read_;
  const bool strip_report_id_;
  std::shared_ptr<Shared> shared_;  // loop thread; released by stop()
  std::weak_ptr<Shared> weak_shared_;  // copied into tasks by the reader thread
  std::jthread thread_;  // last: starts once all above is set
};

}  // namespace plat
