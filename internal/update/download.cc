#include "internal/update/download.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <zip.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/update/files.h"
#include "internal/update/job.h"

namespace update {

namespace {


void removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Writes to a file descriptor, counting against a cap.
struct CappedFile {
  int fd = -1;
  int64_t cap = 0;
  int64_t written = 0;
  bool over = false;
  int err = 0;

  bool Write(std::string_view data) {
    if (written + static_cast<int64_t>(data.size()) > cap) {
      over = true;
      return false;
    }
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        return false;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    written += static_cast<int64_t>(data.size());
    return true;
  }
};

}  // namespace

std::string PiperDir(const std::string& stateDir) { return stateDir + "/piper"; }
std::string piperStampPath(const std::string& stateDir) { return PiperDir(stateDir) + "/.bundle.sha256"; }

Result<> Download(const radio::Context& ctx, std::shared_ptr<HTTPClient> client, const URLPolicy& policy,
                  const std::string& url, int64_t maxBytes, const std::string& dest) {
  if (auto r = policy.Validate(url); !r) return r;
  if (ProtectedName(dest)) return radio::Fail("destino protegido");
  if (maxBytes <= 0) maxBytes = kProgramCap;
  if (!client) client = NewCurlClient();

  if (auto r = radio::MakeDirs(ParentDir(dest)); !r) return r;
  const std::string part = dest + ".part";
  CappedFile out;
  out.cap = maxBytes;
  bool opened = false;
  auto openPart = [&]() -> bool {
    if (opened) return true;
    out.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out.fd < 0) {
      out.err = errno;
      return false;
    }
    opened = true;
    return true;
  };
  auto dropPart = [&] {
    if (opened) {
      ::close(out.fd);
      opened = false;
    }
    ::unlink(part.c_str());
  };

  std::string current = url;
  HTTPResponse resp;
  for (int requests = 0;; ++requests) {
    auto got = client->Get(ctx, current, [&](std::string_view data) { return openPart() && out.Write(data); });
    if (!got) {
      bool over = out.over;
      int err = out.err;
      dropPart();
      if (over) return radio::Failf("artefacto maior que {}", maxBytes);
      if (err != 0) return radio::Fail(radio::SysError("write", part, err));
      return std::unexpected(got.error());
    }
    resp = *got;
    bool redirect = resp.Status >= 300 && resp.Status < 400 && !resp.Location.empty();
    if (!redirect) break;
    if (requests + 1 >= 10) {
      dropPart();
      return radio::Fail("demasiados redirecionamentos");
    }
    if (auto r = policy.Validate(resp.Location); !r) {
      dropPart();
      return r;
    }
    current = resp.Location;
  }
  if (resp.Status >= 300) {
    dropPart();
    return radio::Failf("http {}", resp.StatusText);
  }
  if (!openPart()) return radio::Fail(radio::SysError("create", part, out.err));
  // The program file is renamed into place: flushed first, so a power cut
  // cannot leave a complete-looking name over missing bytes.
  if (::fsync(out.fd) != 0) {
    int err = errno;
    dropPart();
    return radio::Fail(radio::SysError("sync", part, err));
  }
  if (::close(out.fd) != 0) {
    int err = errno;
    opened = false;
    ::unlink(part.c_str());
    return radio::Fail(radio::SysError("close", part, err));
  }
  opened = false;
  ::unlink(dest.c_str());
  if (::rename(part.c_str(), dest.c_str()) != 0) return radio::Fail(radio::SysError("rename", dest, errno));
  (void)radio::SyncDir(ParentDir(dest));
  return {};
}

bool NeedUpdater(const URLPolicy& policy, const std::string& updaterPath, const Offer& o) {
  if (!o.Available || o.UpdaterURL.empty() || o.UpdaterSHA256.empty()) return false;
  if (!policy.Validate(o.UpdaterURL)) return false;
  if (!validSHA256(o.UpdaterSHA256)) return false;
  auto have = FileSHA256(updaterPath);
  return !have || radio::LowerASCII(have->first) != radio::LowerASCII(o.UpdaterSHA256);
}

Result<> InstallUpdater(const radio::Context& ctx, std::shared_ptr<HTTPClient> client, const URLPolicy& policy,
                        const std::string& root, const Offer& o, const std::string& stateDir) {
  const std::string target = UpdaterPath(root);
  if (!NeedUpdater(policy, target, o)) return {};
  std::string staged = StagingDir(stateDir) + "/updater-" + o.UpdaterSHA256.substr(0, 12) + "-" + kUpdaterName;
  if (auto r = Download(ctx, client, policy, o.UpdaterURL, kProgramCap, staged); !r)
    return radio::Fail(r.error().Wrap("download updater"));
  if (auto r = VerifyFile(staged, o.UpdaterSHA256, o.UpdaterSize); !r) {
    ::unlink(staged.c_str());
    return radio::Fail(r.error().Wrap("verify updater"));
  }
  if (auto r = replaceFile(staged, target); !r) return radio::Fail(r.error().Wrap("replace updater"));
  return {};
}

bool NeedPiper(const URLPolicy& policy, const std::string& stateDir, const Offer& o) {
  if (o.Piper.URL.empty() || o.Piper.SHA256.empty()) return false;
  if (!policy.Validate(o.Piper.URL)) return false;
  if (!validSHA256(o.Piper.SHA256)) return false;
  auto stamp = radio::ReadFile(piperStampPath(stateDir));
  return !stamp || radio::LowerASCII(radio::TrimASCII(*stamp)) != radio::LowerASCII(o.Piper.SHA256);
}

Result<> InstallPiper(const radio::Context& ctx, std::shared_ptr<HTTPClient> client, const URLPolicy& policy,
                      const std::string& stateDir, const Offer& o) {
  if (!NeedPiper(policy, stateDir, o)) return {};
  std::string staged = StagingDir(stateDir) + "/piper-" + o.Piper.SHA256.substr(0, 12) + ".zip";
  if (auto r = Download(ctx, client, policy, o.Piper.URL, kPiperCap, staged); !r)
    return radio::Fail(r.error().Wrap("download piper"));
  if (auto r = VerifyFile(staged, o.Piper.SHA256, o.Piper.Size); !r) {
    ::unlink(staged.c_str());
    return radio::Fail(r.error().Wrap("verify piper"));
  }
  const std::string fresh = stateDir + "/piper.new";
  removeAll(fresh);
  if (auto r = extractZip(staged, fresh); !r) {
    removeAll(fresh);
    return radio::Fail(r.error().Wrap("extract piper"));
  }
  if (auto r = radio::WriteFileAtomic(fresh + "/.bundle.sha256", o.Piper.SHA256 + "\n", 0644); !r) {
    removeAll(fresh);
    return r;
  }
  removeAll(PiperDir(stateDir));
  if (::rename(fresh.c_str(), PiperDir(stateDir).c_str()) != 0) {
    int err = errno;
    removeAll(fresh);
    return radio::Fail(radio::SysError("rename", fresh, err));
  }
  return {};
}

Result<> extractZip(const std::string& zipPath, const std::string& destDir) {
  int zerr = 0;
  zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY, &zerr);
  if (za == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string text = fmt::format("open {}: {}", zipPath, zip_error_strerror(&e));
    zip_error_fini(&e);
    return radio::Fail(text);
  }
  struct Closer {
    zip_t* z;
    ~Closer() { zip_discard(z); }
  } closer{za};
  if (auto r = radio::MakeDirs(destDir); !r) return r;
  const std::string base = std::filesystem::path(destDir).lexically_normal().string();

  zip_int64_t count = zip_get_num_entries(za, 0);
  if (count > kPiperMaxEntries) return radio::Failf("zip com entradas demais: {}", count);
  int64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    std::string stored = raw != nullptr ? raw : "";
    std::string name = stored;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos)
      return radio::Failf("zip path recusado: {}", stored);
    std::string first = radio::LowerASCII(name.substr(0, name.find('/')));
    if (first == "identity" || first == "state") return radio::Failf("zip pisa {}", first);
    std::string joined = std::filesystem::path(destDir + "/" + name).lexically_normal().string();
    bool isDir = name.back() == '/';
    if (isDir && joined.size() > 1 && joined.back() == '/') joined.pop_back();
    if (joined != base && !joined.starts_with(base + "/")) return radio::Failf("zip path recusado: {}", stored);

    // A link or device entry would point the speech engine's files anywhere.
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attr) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      mode_t mode = static_cast<mode_t>(attr >> 16);
      if (mode != 0 && !S_ISREG(mode) && !S_ISDIR(mode)) return radio::Failf("zip entrada não regular: {}", stored);
    }
    if (isDir) {
      if (auto r = radio::MakeDirs(joined); !r) return r;
      continue;
    }
    if (auto r = radio::MakeDirs(ParentDir(joined)); !r) return r;
    zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (zf == nullptr) return radio::Failf("zip open {}: {}", stored, zip_strerror(za));
    int fd = ::open(joined.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) {
      int err = errno;
      zip_fclose(zf);
      return radio::Fail(radio::SysError("create", joined, err));
    }
    CappedFile out{fd, kPiperCap + 1, 0, false, 0};
    char buf[65536];
    bool failed = false;
    radio::Error why;
    for (;;) {
      zip_int64_t n = zip_fread(zf, buf, sizeof buf);
      if (n < 0) {
        why = radio::Error(fmt::format("zip read {}: {}", stored, zip_file_strerror(zf)));
        failed = true;
        break;
      }
      if (n == 0) break;
      if (!out.Write(std::string_view(buf, static_cast<size_t>(n)))) {
        if (!out.over) {
          why = radio::SysError("write", joined, out.err);
          failed = true;
        }
        break;
      }
      if (out.written > kPiperCap || total + out.written > kPiperTotalCap) break;
    }
    zip_fclose(zf);
    if (::close(fd) != 0 && !failed) {
      why = radio::SysError("close", joined, errno);
      failed = true;
    }
    if (failed) return radio::Fail(why);
    if (out.over || out.written > kPiperCap) return radio::Failf("artefacto maior que {}", kPiperCap);
    total += out.written;
    if (total > kPiperTotalCap) return radio::Failf("zip maior que {}", kPiperTotalCap);
  }
  return {};
}

}  // namespace update
