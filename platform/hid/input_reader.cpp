#include "platform/hid/input_reader.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace plat {

struct InputReader::Shared {
  // Held through a shared pointer so a handler that replaces itself (or
  // destroys the device) while it runs keeps its own copy alive.
  std::shared_ptr<const HidInputHandler> handler;
  std::function<void()> on_lost;
};

InputReader::InputReader(EventLoop& loop, ReadFn read, bool strip_report_id,
                         std::function<void()> on_lost)
    : loop_(loop),
      read_(std::move(read)),
      strip_report_id_(strip_report_id),
      shared_(std::make_shared<Shared>()),
      weak_shared_(shared_) {
  shared_->on_lost = std::move(on_lost);
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

InputReader::~InputReader() { stop(); }

void InputReader::set_handler(HidInputHandler handler) {
  if (!shared_) return;
  shared_->handler =
      handler ? std::make_shared<const HidInputHandler>(std::move(handler)) : nullptr;
}

void InputReader::stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  shared_.reset();  // queued tasks now find nothing to call
}

void InputReader::run(std::stop_token stop) {
  std::vector<std::uint8_t> buffer(kReadBufferSize);
  while (!stop.stop_requested()) {
    const int n = read_(buffer, kReadTimeout);
    if (n == 0) continue;
    if (n < 0) {
      if (stop.stop_requested()) return;
      loop_.post([weak = weak_shared_] {
        if (const auto shared = weak.lock(); shared && shared->on_lost) {
          const auto on_lost = shared->on_lost;
          on_lost();
        }
      });
      return;
    }
    // A read fn that claims more than the buffer is clamped, not trusted.
    const std::size_t count = std::min(static_cast<std::size_t>(n), buffer.size());
    const std::size_t skip = strip_report_id_ ? 1 : 0;  // count >= 1 here
    std::vector<std::uint8_t> report(buffer.begin() + static_cast<std::ptrdiff_t>(skip),
                                     buffer.begin() + static_cast<std::ptrdiff_t>(count));
    loop_.post([weak = weak_shared_, report = std::move(report)] {
      const auto shared = weak.lock();
      if (!shared || !shared->handler) return;
      const auto handler = shared->handler;
      (*handler)(report);
    });
  }
}

}  // namespace plat
