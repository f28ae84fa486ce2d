#pragma once

// What the player needs of the self-update controller: whether an update is
// ready, and the hand-off to the updater at an item boundary. The controller
// implements this; a player without one (null) never hands off.

namespace radio {

class SelfUpdate {
public:
  virtual ~SelfUpdate() = default;
  // An update is staged and waits for the hand-off.
  virtual bool Ready() = 0;
  // True once the updater has been started and the program is quitting;
  // false when nothing changed for the caller, which carries on.
  virtual bool TryHandoff() = 0;
};

}  // namespace radio
