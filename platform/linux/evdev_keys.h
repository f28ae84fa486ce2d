#pragma once

// Keyboards read through evdev: every /dev/input/event* node that has keys,
// read without grabbing (the desktop keeps its keys), with devices that come
// and go followed through inotify on the folder. The radio's user must be
// able to read the nodes (on Debian: the group "input").

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "announce/key_source.h"

namespace radio {

// The Windows virtual-key code of an evdev key code: letters, digits,
// Enter, Space, Escape, Tab, Backspace, F1-F24 and the keypad; 0 for the
// rest.
uint16_t vkFromEvdev(uint16_t code);

// Threads: Start and Stop from any thread (the application's start and
// shut-down); the listener's own thread runs the hooks; AddDevice from any
// thread (tests).
class EvdevKeySource : public KeySource {
public:
  // Diagnostic lines go to log (usb.log in the program).
  explicit EvdevKeySource(std::function<void(const std::string&)> log, std::string dir = "/dev/input");
  ~EvdevKeySource() override;

  void Start(KeyHook onKey, DeviceFilter wants) override;
  void Stop() override;

  // Reads input_event records from an open descriptor as a device with
  // these ids; the source owns fd from now on. Tests feed a pipe this way.
  void AddDevice(int fd, uint16_t vid, uint16_t pid, const std::string& path);

private:
  struct device {
    int fd = -1;
    uint16_t vid = 0, pid = 0;
    std::string path;
    std::string pending;  // part of a record not read yet
  };
  // The listener's error, "" when it ended because it was stopped.
  std::string loop(std::stop_token stop);
  // The error when the folder cannot be listed, else "".
  std::string scan();
  // A listener that cannot work: said in usb.log and the process log.
  void fail(const std::string& err);
  bool openDevice(const std::string& path, int index);
  void readDevice(device& d);
  void dropDevice(int fd, const char* why);
  void log(const std::string& line) const {
    if (log_) log_(line);
  }

  const std::function<void(const std::string&)> log_;
  const std::string dir_;
  KeyHook onKey_;
  DeviceFilter wants_;
  int wake_ = -1;
  int wakeErr_ = 0;  // why wake_ could not be made
  // Taken by Start and Stop: a Stop on any thread waits for the listener's
  // thread before anything it polls is closed. Taken before `mu_`.
  std::mutex lifeMu_;
  int inotify_ = -1;  // guarded by lifeMu_ outside the thread's life
  std::mutex mu_;  // guards devices_ against AddDevice from other threads
  std::map<int, device> devices_;
  std::jthread thread_;
};

}  // namespace radio
