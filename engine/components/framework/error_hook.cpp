/*
 * Keeps one process-wide error hook behind a mutex. HandleApplicationError copies the current hook
 * under the lock and then calls the copy outside it. A hook may therefore call
 * SetApplicationErrorHook itself, and a replacement made during a call does not affect that call.
 * With no hook, or when the hook itself throws, the error's text goes to stderr.
 */
#include "engine/components/framework/error_hook.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "engine/components/framework/dbf_component.h"

namespace kvt::dbf {

namespace {

std::mutex& hook_mutex() {
  // A function-local static is built on first use with thread-safe initialization, so the hook can
  // be set before any other static exists.
  static std::mutex m;
  return m;
}

ApplicationErrorHook& hook_slot() {
  static ApplicationErrorHook h;
  return h;
}

void write_to_stderr(std::exception_ptr error, Component* sender) noexcept {
  std::string text = "Unknown error";
  try {
    // A null pointer or an exception not derived from std::exception leaves the text "Unknown
    // error".
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  const std::string name = sender != nullptr ? sender->Name() : std::string();
  // A sender named "Table1" and the text "x" give "Table1: x"; with no sender or an empty name,
  // only "x" is written.
  std::fprintf(stderr, "%s%s%s\n", name.c_str(), name.empty() ? "" : ": ", text.c_str());
}

}  // namespace

ApplicationErrorHook SetApplicationErrorHook(ApplicationErrorHook Hook) {
  std::lock_guard lock(hook_mutex());
  ApplicationErrorHook old = std::move(hook_slot());
  hook_slot() = std::move(Hook);
  return old;
}

void HandleApplicationError(std::exception_ptr Error, Component* Sender) noexcept {
  ApplicationErrorHook hook;
  {
    std::lock_guard lock(hook_mutex());
    // Copied under the lock, so calling the hook below holds no lock.
    hook = hook_slot();
  }
  if (!hook) {
    write_to_stderr(Error, Sender);
    return;
  }
  try {
    hook(Error, Sender);
  } catch (...) {
    // An exception from the hook is reported with the same Sender, and nothing leaves this
    // function.
    write_to_stderr(std::current_exception(), Sender);
  }
}

}  // namespace kvt::dbf
