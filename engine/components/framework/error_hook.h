#pragma once
// The application error hook: where errors raised inside user handlers
// that the engine calls while it works (filter and calculated-field
// handlers, a BLOB stream's destroy) go. They do not stop the engine's
// operation. The program sets the hook once at start (the Qt program shows
// a message box); until then, and after it is cleared, the default writes
// the error's text to stderr.
// Thread safety: setting and calling may happen from any thread; a call
// runs the hook that was set when it started.
#include <exception>
#include <functional>

namespace kvt::dbf {

class Component;

using ApplicationErrorHook = std::function<void(std::exception_ptr, Component*)>;

// Installs Hook (an empty one restores the default) and returns the one it
// replaces (empty for the default).
ApplicationErrorHook SetApplicationErrorHook(ApplicationErrorHook Hook);

// Hands Error, raised for Sender (may be null), to the hook. Never throws:
// an error of the hook itself is written to stderr.
void HandleApplicationError(std::exception_ptr Error, Component* Sender) noexcept;

// The current exception to the hook; for catch blocks.
inline void HandleCurrentApplicationError(Component* Sender) noexcept {
  HandleApplicationError(std::current_exception(), Sender);
}

}  // namespace kvt::dbf
