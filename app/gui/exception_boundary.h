#pragma once
// The exception boundary. No exception may pass through Qt's frames, so
// every slot, timer handler, posted task and reply callback runs inside
// guarded(): an escaping exception is caught there and shown in an error
// box with its text, and the program goes on. Errors that the dataset layer
// catches in user handlers reach the same box through its application error
// hook (install_dataset_error_hook).
// Thread safety: report_error() may be called from any thread; off the GUI
// thread the box is shown later on the GUI thread. The rest: GUI thread.
#include <QObject>
#include <QString>
#include <exception>
#include <utility>

namespace app {

// The text shown for an error: an engine exception's message, a standard
// exception's what() (UTF-8), "Unknown error" for anything else.
QString error_text(std::exception_ptr error);

// Shows the error in an error box. Never throws.
void report_error(std::exception_ptr error) noexcept;
inline void report_current_error() noexcept { report_error(std::current_exception()); }

// fn with no exception escaping it; arguments are passed through. Callable
// only with the arguments fn takes, so Qt's connect() counts them right.
template <class F>
class Guarded {
 public:
  explicit Guarded(F fn) : fn_(std::move(fn)) {}
  template <class... Args>
  auto operator()(Args&&... args) noexcept
      -> decltype(std::declval<F&>()(std::forward<Args>(args)...), void()) {
    try {
      fn_(std::forward<Args>(args)...);
    } catch (...) {
      report_current_error();
    }
  }

 private:
  F fn_;
};

template <class F>
Guarded<F> guarded(F fn) {
  return Guarded<F>(std::move(fn));
}

// connect() with the handler wrapped by guarded(); `context` ends the
// connection when it is destroyed.
template <class Sender, class Signal, class F>
QMetaObject::Connection connect_guarded(Sender* sender, Signal signal, const QObject* context,
                                        F handler) {
  return QObject::connect(sender, signal, context, guarded(std::move(handler)));
}

// Routes the dataset layer's application error hook to report_error.
void install_dataset_error_hook();

}  // namespace app
