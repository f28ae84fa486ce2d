#include "platform/linux/xdg_shortcuts.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "internal/base/file.h"

namespace radio {
namespace fs = std::filesystem;

namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// A base folder of the XDG layout: the variable when set to an absolute
// path, else the fallback under $HOME.
Result<std::string> xdgBase(const char* var, const char* fallback, std::string_view what) {
  std::string v = envOr(var);
  if (!v.empty() && v.front() == '/') return v;
  std::string home = envOr("HOME");
  if (home.empty()) return Failf("pasta {}: neither {} nor HOME is set", what, var);
  return home + "/" + fallback;
}

// The desktop-entry string escapes (\s \n \t \r \\).
std::string unescapeValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char c = v[++i];
    switch (c) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += c;
    }
  }
  return out;
}

std::string fileNameFor(std::string_view name) {
  std::string out;
  for (char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (keep) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? std::string("BrisvaneRadio") : out;
}

class xdgStore : public ShortcutStore {
public:
  Result<std::string> StartupDir() override {
    auto base = xdgBase("XDG_CONFIG_HOME", ".config", "Startup");
    if (!base) return base;
    return *base + "/autostart";
  }
  Result<std::string> ProgramsDir() override {
    auto base = xdgBase("XDG_DATA_HOME", ".local/share", "Programs");
    if (!base) return base;
    return *base + "/applications";
  }
  std::string EntryPath(const std::string& folder, const std::string& name) override {
    return (fs::path(folder) / (fileNameFor(name) + ".desktop")).string();
  }
  Result<std::pair<std::string, bool>> ReadTarget(const std::string& path) override {
    auto text = ReadFile(path);
    if (!text) {
      if (text.error().Is(radio::ErrorCode::NotFound)) return std::pair<std::string, bool>{"", false};
      return Fail(text.error());
    }
    std::istringstream in(*text);
    std::string line;
    bool inMain = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line.front() == '[') {
        inMain = line == "[Desktop Entry]";
        continue;
      }
      if (inMain && line.starts_with("Exec=")) {
        return std::pair{desktopExecTarget(unescapeValue(line.substr(5))), true};
      }
    }
    return std::pair<std::string, bool>{"", true};
  }
  Result<> Write(const std::string& path, const std::string& name, const std::string& exe) override {
    std::string exec = desktopExec(exe);
    std::string escaped;
    for (char c : exec) {
      if (c == '\\') escaped += '\\';
      escaped += c;
    }
    std::string body = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name + "\nComment=" + name +
                       "\nExec=" + escaped + "\nPath=" + fs::path(exe).parent_path().string() +
                       "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return WriteFileAtomic(path, body, 0644);
  }
};

}  // namespace

std::string desktopExec(std::string_view exe) {
  std::string out = "\"";
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::string desktopExecTarget(std::string_view exec) {
  size_t i = 0;
  while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
  std::string out;
  if (i < exec.size() && exec[i] == '"') {
    for (++i; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      out += exec[i];
    }
  } else {
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) out += exec[i];
  }
  std::string plain;
  for (size_t k = 0; k < out.size(); ++k) {
    plain += out[k];
    if (out[k] == '%' && k + 1 < out.size() && out[k + 1] == '%') ++k;
  }
  return plain;
}

std::shared_ptr<ShortcutStore> NewXDGShortcutStore() { return std::make_shared<xdgStore>(); }

}  // namespace radio
