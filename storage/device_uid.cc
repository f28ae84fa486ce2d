#include "storage/device_uid.h"

#include <cstdlib>

#include <openssl/rand.h>

#include "internal/base/file.h"
#include "internal/base/unicode.h"
#include "storage/keys.h"
#include "storage/wrap.h"

namespace radio {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool isAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

Result<> validateUID(std::string_view uid) {
  bool ok = uid.size() == 7 || uid.size() == 8;
  for (char c : uid) ok = ok && isAlnum(c);
  if (!ok) return FailCode(ErrorCode::Invalid, "invalid argument");
  return {};
}

Result<std::string> generateUID() {
  std::string uid;
  while (uid.size() < 8) {
    unsigned char b = 0;
    if (RAND_bytes(&b, 1) != 1) return Fail("random source failed");
    // 252 = 7 * 36: dropping the top four values keeps every character equally likely.
    if (b >= 252) continue;
    uid.push_back(kAlphabet[b % kAlphabet.size()]);
  }
  return uid;
}

Result<std::string> loadOrCreateUID(const std::string& identityDir, bool allowOverride) {
  const std::string path = identityDir + "/device.uid";
  const Key key = exeMasterKey();

  if (allowOverride) {
    const char* env = std::getenv("QVRADIO_DEVICE_UID");
    std::string over = env != nullptr ? std::string(TrimSpace(env)) : std::string();
    if (!over.empty()) {
      if (auto v = validateUID(over); !v) return Fail(v.error());
      // A valid override that cannot be stored still names this run.
      (void)writeWrappedString(path, over + "\n", key);
      return over;
    }
  }

  auto data = ReadFile(path);
  if (!data) {
    if (!data.error().Is(ErrorCode::NotFound)) return Wrap("failed to read device.uid", data.error());
    auto uid = generateUID();
    if (!uid) return Fail(uid.error());
    if (auto w = writeWrappedString(path, *uid + "\n", key); !w) return Fail(w.error());
    return *uid;
  }

  std::string candidate(TrimSpace(*data));
  bool wrapped = data->size() >= kWrapMagic.size() && std::string_view(*data).starts_with(kWrapMagic);
  if (wrapped) {
    auto content = unwrapBytes(*data, key);
    if (!content) return Wrap("failed to read device.uid", content.error());
    candidate = std::string(TrimSpace(*content));
  }
  if (!validateUID(candidate)) return Fail("device.uid inválido");
  // A plain file of an older install is sealed now; if that fails it is read
  // again next time.
  if (!wrapped) (void)writeWrappedString(path, candidate + "\n", key);
  return candidate;
}

}  // namespace radio
