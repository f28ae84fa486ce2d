#include "testing/fake_server.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>

#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace radio::testing {

namespace {
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}
}  // namespace

FakeServer::FakeServer() = default;

FakeServer::~FakeServer() { Stop(); }

Result<> FakeServer::Start(const nlohmann::json& script) {
  std::string ready = dir_ / "ready.json";
  std::string log = dir_ / "server.log";
  std::string scriptFile;
  std::string py = std::string(RADIO_SOURCE_DIR) + "/testing/fake_server/fake_server.py";
  std::vector<std::string> args = {"/usr/bin/python3", py, "--dir", dir_.Path(), "--ready", ready};
  if (!script.is_null()) {
    scriptFile = dir_ / "script.json";
    std::ofstream(scriptFile) << script.dump();
    args.push_back("--script");
    args.push_back(scriptFile);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    pid_ = -1;
    return Fail("fake server: cannot start /usr/bin/python3");
  }
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limit) {
    std::ifstream in(ready);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      info_ = nlohmann::json::parse(ss.str(), nullptr, false);
      if (!info_.is_discarded()) return {};
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream l(log);
      std::stringstream ss;
      ss << l.rdbuf();
      return Fail("fake server exited: " + ss.str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Fail("fake server: not ready within 30 s");
}

void FakeServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

int FakeServer::Port(std::string_view listener) const {
  return info_["ports"].value(std::string(listener), 0);
}

std::string FakeServer::URL(std::string_view listener, std::string_view path) const {
  std::string host = listener == "wss" ? "localhost" : "127.0.0.1";
  std::string scheme = listener == "ws" ? "ws" : "wss";
  return scheme + "://" + host + ":" + std::to_string(Port(listener)) + std::string(path);
}

std::string FakeServer::FileURL(std::string_view listener, std::string_view path) const {
  if (listener == "http") return "http://127.0.0.1:" + std::to_string(Port("http")) + std::string(path);
  if (listener == "relay") return "https://127.0.0.1:" + std::to_string(Port("relay")) + std::string(path);
  return "https://localhost:" + std::to_string(Port("files")) + std::string(path);
}

std::string FakeServer::CAFile() const { return info_.value("ca", ""); }

std::string FakeServer::Pin(std::string_view which) const { return info_["pins"].value(std::string(which), ""); }

Result<nlohmann::json> FakeServer::Call(std::string_view path, const nlohmann::json& body) {
  CURL* e = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(Port("control")) + std::string(path);
  std::string payload = body.is_null() ? "" : body.dump();
  std::string out;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &out);
  if (!body.is_null()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(e);
  if (rc != CURLE_OK) return Fail(std::string("fake server control: ") + curl_easy_strerror(rc));
  auto v = nlohmann::json::parse(out, nullptr, false);
  if (status != 200 || v.is_discarded()) return Fail("fake server control " + std::string(path) + ": " + out);
  return v;
}

Result<> FakeServer::Script(const nlohmann::json& script) {
  auto r = Call("/script", script);
  if (!r) return Fail(r.error());
  return {};
}

Result<int> FakeServer::Send(const nlohmann::json& message) {
  nlohmann::json body = message.is_string() ? nlohmann::json{{"text", message}} : nlohmann::json{{"message", message}};
  auto r = Call("/send", body);
  if (!r) return Fail(r.error());
  return (*r).value("sent", 0);
}

Result<int> FakeServer::Fault(const nlohmann::json& fault) {
  auto r = Call("/fault", fault);
  if (!r) return Fail(r.error());
  return (*r).value("hit", 0);
}

Result<nlohmann::json> FakeServer::AddFile(const nlohmann::json& opts) { return Call("/files", opts); }

nlohmann::json FakeServer::Records() {
  auto r = Call("/record");
  if (!r) return nlohmann::json::array();
  return (*r)["records"];
}

nlohmann::json FakeServer::Messages(std::string_view type) {
  nlohmann::json out = nlohmann::json::array();
  for (auto& rec : Records())
    if (rec["kind"] == "message" && rec["type"] == type) out.push_back(rec["data"]);
  return out;
}

nlohmann::json FakeServer::Kind(std::string_view kind) {
  nlohmann::json out = nlohmann::json::array();
  for (auto& rec : Records())
    if (rec["kind"] == kind) out.push_back(rec);
  return out;
}

void FakeServer::ClearRecords() { (void)Call("/record/clear", nlohmann::json::object()); }

bool FakeServer::WaitFor(const std::function<bool(const nlohmann::json&)>& pred, std::chrono::milliseconds bound) {
  auto limit = std::chrono::steady_clock::now() + bound;
  while (true) {
    if (pred(Records())) return true;
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

nlohmann::json FakeServer::FinalAck(std::string_view commandId, std::chrono::milliseconds bound) {
  nlohmann::json found;
  WaitFor([&](const nlohmann::json&) {
    for (const auto& m : Messages("remoteAck")) {
      if (m.value("commandId", "") == commandId && m.value("stage", "") != "accepted") {
        found = m;
        return true;
      }
    }
    return false;
  }, bound);
  return found;
}

}  // namespace radio::testing
