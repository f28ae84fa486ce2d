#include "shell/autostart.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "internal/base/exe.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "serverlink/endpoint.h"

namespace radio {
namespace fs = std::filesystem;

namespace {

std::string_view trimSpace(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string cleaned(std::string_view p) {
  p = trimSpace(p);
  if (p.empty()) return {};
  std::string c = fs::path(p).lexically_normal().string();
  if (c.size() > 1 && c.back() == '/') c.pop_back();
  std::error_code ec;
  fs::path r = fs::canonical(c, ec);
  return ec ? c : r.string();
}

}  // namespace

AutostartAction decideAutostart(bool exists, std::string_view target, std::string_view exe) {
  if (!exists) return AutostartAction::create;
  return samePath(target, exe) ? AutostartAction::ok : AutostartAction::update;
}

std::string_view actionName(AutostartAction a) {
  switch (a) {
    case AutostartAction::ok: return "ok";
    case AutostartAction::update: return "update";
    case AutostartAction::create: return "create";
  }
  return "";
}

bool samePath(std::string_view a, std::string_view b) {
  std::string ca = cleaned(a), cb = cleaned(b);
  if (ca.empty() || cb.empty()) return false;
  return ca == cb;
}

Result<> syncShortcut(ShortcutStore& store, const std::string& folder, const std::string& name,
                      const std::string& exe) {
  std::string path = store.EntryPath(folder, name);
  auto current = store.ReadTarget(path);
  if (!current) return Fail(current.error());
  if (decideAutostart(current->second, current->first, exe) == AutostartAction::ok) return {};
  if (auto made = MakeDirs(folder); !made) return Fail(made.error());
  return store.Write(path, name, exe);
}

Result<> syncUserAutostart(ShortcutStore& store, const std::string& exe) {
  auto dir = store.StartupDir();
  if (!dir) return Fail(dir.error());
  return syncShortcut(store, *dir, "BrisvaneRadio", exe);
}

Result<> syncUserStartMenu(ShortcutStore& store, const std::string& exe) {
  auto dir = store.ProgramsDir();
  if (!dir) return Fail(dir.error());
  return syncShortcut(store, *dir, "Brisvane - Radio", exe);
}

bool skipAutostart(const std::string& exeFolder) {
  const char* v = std::getenv("QVRADIO_NO_AUTOSTART");
  if (v != nullptr && *v != '\0') return true;
  return develMarked(exeFolder);
}

void ensureUserAutostart(ShortcutStore& store) {
  if (skipAutostart(exeDir())) return;
  auto exe = currentExe();
  if (!exe || exe->empty()) {
    Logf("autostart", "exe: {}", exe ? std::string("empty path") : exe.error().Text());
    return;
  }
  if (auto r = syncUserAutostart(store, *exe); !r) Logf("autostart", "{}", r.error().Text());
  if (auto r = syncUserStartMenu(store, *exe); !r) Logf("start menu", "{}", r.error().Text());
}

}  // namespace radio
