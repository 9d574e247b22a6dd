// The component base: owned components destroyed last first, free
// notification in both directions, the database error's name prefix, the
// framework's texts and the application error hook.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/framework/database_error.h"
#include "engine/components/framework/dbf_component.h"
#include "engine/components/framework/error_hook.h"

namespace kvt::dbf {
namespace dbf_component_test {
namespace {

// Records its destruction and the removals it is told of.
class Probe : public Component {
 public:
  // The log is held by reference, so it must outlive every Probe; each test declares it before the
  // probes that write into it.
  Probe(Component* owner, std::string name, std::vector<std::string>& log)
      : Component(owner), log_(log) {
    SetName(std::move(name));
  }
  // Name() can still be read here because the derived destructor body runs before the base
  // destructor, so a component's "~name" entry comes before any removal the base then reports to
  // others.
  ~Probe() override { log_.push_back("~" + Name()); }
  Component* watched = nullptr;

 protected:
  // Only removals are logged; clearing watched when the removed component is the watched one keeps
  // the pointer from dangling, as the first test checks after the owner is gone.
  void Notification(Component* c, Operation op) override {
    if (op == Operation::Remove) {
      log_.push_back(Name() + " saw " + c->Name() + " go");
      if (c == watched) watched = nullptr;
    }
  }

 private:
  std::vector<std::string>& log_;
};

TEST(Component, OwnerDestroysItsComponentsLastFirstAndTellsWatchers) {
  std::vector<std::string> log;
  // The watcher is made outside the inner block so it outlives the owner and is still there to
  // hear that a goes.
  auto watcher = std::make_unique<Probe>(nullptr, "w", log);
  {
    auto owner = std::make_unique<Probe>(nullptr, "o", log);
    // a and b are made with new and never deleted by the test: the owner destroys them, b before
    // a, the reverse of their creation.
    auto* a = new Probe(owner.get(), "a", log);
    new Probe(owner.get(), "b", log);
    ASSERT_EQ(owner->ComponentCount(), 2u);
    watcher->watched = a;
    // After this call a tells the watcher when it is destroyed, although the watcher neither owns
    // a nor is owned by it.
    watcher->FreeNotification(a);
    log.clear();
  }
  // The owner is past its own destructor body, so only the watcher hears.
  EXPECT_EQ(log, (std::vector<std::string>{"~o", "~b", "~a", "w saw a go"}));
  EXPECT_EQ(watcher->watched, nullptr);
  // The link was mutual: destroying the watcher now tells nobody.
  log.clear();
  // Only "~w" is logged because a is already gone and its link to the watcher ended with it.
  watcher.reset();
  EXPECT_EQ(log, std::vector<std::string>{"~w"});
}

TEST(Component, AnOwnedComponentDeletedDirectlyLeavesItsOwner) {
  std::vector<std::string> log;
  Probe owner(nullptr, "o", log);
  auto* a = new Probe(&owner, "a", log);
  delete a;
  // A count of 0 shows that the deleted component took itself out of its owner's list.
  EXPECT_EQ(owner.ComponentCount(), 0u);
}

TEST(DatabaseError, NamedComponentsPrefixTheirName) {
  std::vector<std::string> log;
  Probe named(nullptr, "Db1", log);
  Probe unnamed(nullptr, "", log);
  // A named component puts "Db1: " before the text; an empty name and a null component both give
  // the bare text.
  const struct {
    const Component* c;
    std::u16string text;
  } cases[] = {{&named, u"Db1: Database name missing"},
               {&unnamed, u"Database name missing"},
               {nullptr, u"Database name missing"}};
  for (const auto& c : cases) {
    try {
      DatabaseError(u"Database name missing", c.c);
      // DatabaseError raises in every case, so reaching this line means it returned.
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.message(), c.text);
    }
  }
}

TEST(DatabaseError, FrameworkTextsComeFromTheMessageTable) {
  EXPECT_EQ(framework_message(FrameworkMessage::DataSetClosed),
            u"Cannot perform this operation on a closed dataset");
  EXPECT_EQ(framework_message(FrameworkMessage::NoIndexForFields), u"No index for fields '%s'");
  EXPECT_EQ(framework_message(FrameworkMessage::ListIndexOutOfBounds),
            u"List index out of bounds (%d)");
  EXPECT_EQ(framework_message(FrameworkMessage::FieldNotFound), u"Field '%s' not found");
}

TEST(ErrorHook, ReachesTheInstalledHookAndFallsBackToStderr) {
  std::vector<std::string> seen;
  std::vector<std::string> log;
  Probe sender(nullptr, "Q", log);
  // The hook rethrows to read the message and records the sender's name with it, then throws on
  // purpose to show that the handler keeps a failing hook's exception from escaping; old holds the
  // hook in place before, so it can be restored.
  const auto old = SetApplicationErrorHook([&](std::exception_ptr e, Component* c) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      seen.push_back(c->Name() + ":" + x.what());
    }
    throw std::runtime_error("the hook itself fails");  // must not escape
  });
  try {
    throw std::runtime_error("in a handler");
  } catch (...) {
    // This is called inside catch(...) so that the current exception is the one thrown just above.
    HandleCurrentApplicationError(&sender);
  }
  EXPECT_EQ(seen, std::vector<std::string>{"Q:in a handler"});
  SetApplicationErrorHook(old);
  // With the earlier hook restored, the expected text shows the fallback's form: the sender's
  // name, a colon and a space, the message and a newline.
  testing::internal::CaptureStderr();
  HandleApplicationError(std::make_exception_ptr(std::runtime_error("lost?")), &sender);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Q: lost?\n");
}

}  // namespace
}  // namespace dbf_component_test
}  // namespace kvt::dbf
