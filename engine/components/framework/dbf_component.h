#pragma once
// Component: the base of the dataset layer's components (sessions, database
// components, datasets). A component has a name and an owner; the owner
// destroys the components it owns, last owned first, when it is destroyed
// itself. Components that asked for it (FreeNotification) are told when a
// component goes away, so no component keeps a pointer to a freed one.
// There is no streaming and no design state: the only state flag is
// Destroying.
//
// Ownership: a component created with an owner belongs to that owner
// (it is made with new and deleted by the owner); one without an owner
// belongs to whoever made it (a unique_ptr). Deleting an owned component
// directly is allowed: it leaves its owner's list first.
// Thread safety: one thread at a time per tree of components.
#include <cstddef>
#include <string>
#include <vector>

namespace kvt::dbf {

enum class Operation { Insert, Remove };

class Component {
 public:
  // Joins AOwner's list of owned components (when given) and tells AOwner
  // (Notification Insert).
  explicit Component(Component* AOwner);
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  // Destroying set; the owned components destroyed, last first; leaves the
  // owner; every component on the free-notification list gets
  // Notification(this, Remove).
  virtual ~Component();

  const std::string& Name() const noexcept { return FName; }
  virtual void SetName(const std::string& Value) { FName = Value; }
  Component* Owner() const noexcept { return FOwner; }
  bool Destroying() const noexcept { return FDestroying; }

  std::size_t ComponentCount() const noexcept { return FComponents.size(); }
  Component* Components(std::size_t Index) const { return FComponents.at(Index); }

  // Other is told (Notification Remove) when this component is destroyed,
  // and this one when Other is. Nothing for null or this component.
  void FreeNotification(Component* Other);
  void RemoveFreeNotification(Component* Other);

 protected:
  // Called on the owner when an owned component joins (Insert) or leaves
  // (Remove), and on every component that asked for free notification of
  // AComponent when it is destroyed (Remove). Base: nothing.
  virtual void Notification(Component* AComponent, Operation Op);
  // Marks the component as being destroyed: for derived destructors that
  // must tell their own work apart before ~Component runs.
  void SetDestroying() noexcept { FDestroying = true; }
  // Destroys the owned components, last first (each leaves the list as it
  // goes). Derived destructors call it while their own members still live.
  void DestroyComponents();

 private:
  void insert_component(Component* C);
  void remove_component(Component* C);

  std::string FName;
  Component* FOwner = nullptr;            // borrowed
  std::vector<Component*> FComponents;    // owned, in order of joining
  std::vector<Component*> FFreeNotifies;  // borrowed, kept mutual
  bool FDestroying = false;
};

}  // namespace kvt::dbf
