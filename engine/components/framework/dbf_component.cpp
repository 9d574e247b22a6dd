/*
 * Implements the owner tree and the free-notification links of Component. Each owner keeps a list
 * of the components it owns, and each component keeps a list of the components it notifies on
 * free. A component's destructor first deletes what it owns, then leaves its owner, then notifies
 * every linked component. That order keeps all three lists consistent at every step.
 */
#include "engine/components/framework/dbf_component.h"

#include <algorithm>

namespace kvt::dbf {

namespace {
// Removes only the first match and does nothing when C is absent, so calling it again for a
// pointer already dropped is harmless.
void erase_one(std::vector<Component*>& list, Component* c) {
  const auto it = std::find(list.begin(), list.end(), c);
  if (it != list.end()) list.erase(it);
}
}  // namespace

Component::Component(Component* AOwner) {
  // Without an owner the component joins no list, and its maker must delete it.
  if (AOwner != nullptr) AOwner->insert_component(this);
}

Component::~Component() {
  // Set first, so that Destroying() reads true inside every notification sent below.
  FDestroying = true;
  DestroyComponents();
  if (FOwner != nullptr) FOwner->remove_component(this);
  // Each one told is taken off first, so a handler that drops its own link
  // finds nothing left to undo here.
  while (!FFreeNotifies.empty()) {
    Component* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    erase_one(other->FFreeNotifies, this);
    other->Notification(this, Operation::Remove);
  }
}

void Component::insert_component(Component* C) {
  FComponents.push_back(C);
  // FOwner is set before Notification runs, so the owner's handler already sees C as owned.
  C->FOwner = this;
  Notification(C, Operation::Insert);
}

void Component::remove_component(Component* C) {
  erase_one(FComponents, C);
  C->FOwner = nullptr;
  Notification(C, Operation::Remove);
}

void Component::DestroyComponents() {
  while (!FComponents.empty()) {
    Component* last = FComponents.back();
    // The loop ends only because each destructor calls remove_component on this owner and so pops
    // the back entry.
    delete last;  // leaves the list in its destructor
  }
}

void Component::FreeNotification(Component* Other) {
  if (Other == nullptr || Other == this) return;
  // A repeated request is ignored, so each pair appears once in each of the two lists.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), Other) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(Other);
    Other->FFreeNotifies.push_back(this);
  }
}

void Component::RemoveFreeNotification(Component* Other) {
  if (Other == nullptr) return;
  erase_one(FFreeNotifies, Other);
  // Both sides are cleared, so neither is told later when the other dies.
  erase_one(Other->FFreeNotifies, this);
}

void Component::Notification(Component* /*AComponent*/, Operation /*Op*/) {}

}  // namespace kvt::dbf
