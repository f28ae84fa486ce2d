#pragma once

// Key events of the keyboards attached to the computer, for the USB buttons
// of the desk panel. The operating system's reader sits behind this
// interface (platform/linux reads evdev devices); tests feed events.

#include <cstdint>
#include <functional>

namespace radio {

// Called for every key event with a non-zero key code, on the source's own
// thread, one event at a time: the device's USB vendor and product ids (0
// when unknown), the Windows virtual-key code the triggers speak, and
// whether the key went down (held keys repeat as downs).
using KeyHook = std::function<void(uint16_t vid, uint16_t pid, uint16_t keyCode, bool down)>;
// Whether the key events of a device are written to usb.log.
using DeviceFilter = std::function<bool(uint16_t vid, uint16_t pid)>;

class KeySource {
public:
  virtual ~KeySource() = default;
  // Starts listening on a thread of the source's own and returns at once.
  // A source that cannot listen logs why and delivers nothing.
  virtual void Start(KeyHook onKey, DeviceFilter wants) = 0;
  // Stops listening and waits for the thread to end; no hook runs after
  // it returns. Safe without a Start and more than once.
  virtual void Stop() = 0;
};

}  // namespace radio
