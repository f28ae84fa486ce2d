#pragma once

// The encrypted, chunked file in which every media file is kept on disk
// (catalog media, speech audio, desk-panel clips and chime, branding logo).
//
// Layout, all integers big-endian: a 160-byte header (magic "QVRCACHE",
// version 1, header length, chunk size 65,536, plaintext size, chunk count,
// media ID, fingerprint, salt, nonce prefix, plaintext MD5, reserved bytes,
// header tag), then the chunks, each the AES-256-GCM ciphertext of up to
// 64 KiB of plaintext followed by its 16-byte tag. Each file has its own key,
// derived from the program key and the file's salt.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "storage/keys.h"

namespace radio {

inline constexpr size_t kContainerHeaderSize = 160;
inline constexpr int64_t kContainerChunkSize = 65536;
inline constexpr int64_t kContainerTagSize = 16;

// Size limits the writers pass to writeContainer.
inline constexpr int64_t kMediaContainerLimit = 83886080;   // catalog, migrated media, desk clips
inline constexpr int64_t kSpeechContainerLimit = 20971520;  // speech audio
inline constexpr int64_t kLogoContainerLimit = 4194304;     // branding logo

// The program key, master key of every container, and a container's own key.
using ContainerKey = Key;

// Binds a container to what it holds.
struct containerIdentity {
  int64_t mediaID = 0;  // the server's media ID for catalog media, else 0
  std::array<uint8_t, 32> fingerprint{};

  bool operator==(const containerIdentity&) const = default;
};

// The outcome of one read: `count` bytes were delivered; `eof` tells that the
// end of the data was reached (possibly together with the last bytes);
// `error` a failure after `count` bytes.
struct ReadResult {
  size_t count = 0;
  bool eof = false;
  std::optional<Error> error;
};

// A stream read from start to end (the writer's input, the player's input).
class ByteReader {
public:
  virtual ~ByteReader() = default;
  virtual ReadResult Read(std::span<uint8_t> buffer) = 0;
};

// Reads a byte string that outlives the reader.
class BytesReader : public ByteReader {
public:
  explicit BytesReader(std::string_view data) : data_(data) {}
  ReadResult Read(std::span<uint8_t> buffer) override;

private:
  std::string_view data_;
  size_t off_ = 0;
};

// ASCII upper case lowered; blanks, tabs, line feeds and carriage returns
// removed; every other byte kept.
std::string normalizeChecksum(std::string_view text);
// 1 to 128 bytes of a-z, 0-9, "_" or "-": safe as a file name.
bool isSafeChecksum(std::string_view text);
// SHA-256 over the label, a zero byte, then each part as a 4-byte big-endian
// length followed by its bytes.
std::array<uint8_t, 32> canonicalSHA256(std::string_view label,
                                        std::initializer_list<std::string_view> parts);
// The identity of a container from the media ID and its version text (the
// server's checksum, a cache key, ...); name and source only matter when the
// version is empty.
containerIdentity identityFromFile(int64_t mediaID, std::string_view version,
                                   std::string_view name, std::string_view source);

// Streams `input` into a new container at `path`, at most `limit` plaintext
// bytes. On success the whole container is at the path (an older file is
// replaced by one rename); on failure the path is unchanged and no ".partial"
// sibling is left. An `expectedMD5` of 32 hexadecimal digits (either case) is
// compared with the plaintext's MD5; any other text is not compared.
// `input` is read only on the caller's thread; past the first MiB, the MD5
// and the encryption run behind it on threads of their own.
Result<> writeContainer(const std::string& path, ByteReader& input, const ContainerKey& master,
                        std::string_view expectedMD5, const containerIdentity& identity,
                        int64_t limit);

// An open container for random-access reads of its plaintext. Used by one
// task at a time; several may be open on one file. The last decrypted chunk
// is kept, so small sequential reads decrypt each chunk once.
class mediaContainer {
public:
  ~mediaContainer();
  mediaContainer(const mediaContainer&) = delete;
  mediaContainer& operator=(const mediaContainer&) = delete;

  // Plaintext size in bytes.
  int64_t Size() const { return plainSize_; }
  const containerIdentity& Identity() const { return id_; }
  // Reads plaintext at `offset` into `buffer`. At or past the end: 0 bytes
  // and eof. A read that reaches the end has eof set with its bytes. A chunk
  // that fails to authenticate stops the read with the cipher's error after
  // the bytes of the chunks before it. A negative offset is refused.
  ReadResult ReadAt(std::span<uint8_t> buffer, int64_t offset);
  // Wipes the key and closes the file. Further reads fail.
  Result<> Close();

private:
  friend Result<std::unique_ptr<mediaContainer>> openContainer(const std::string& path,
                                                               const ContainerKey& master);
  friend Result<> verifyContainer(const std::string& path, const ContainerKey& master,
                                  std::string_view expectedMD5);
  mediaContainer() = default;

  Result<> decryptIndex(int64_t index);
  Result<std::array<uint8_t, 16>> plaintextMD5();
  std::array<uint8_t, 16> headerMD5() const;

  int fd_ = -1;
  ContainerKey key_{};
  void* gcm_ = nullptr;  // EVP_CIPHER_CTX keyed with key_
  containerIdentity id_;
  std::array<uint8_t, 16> salt_{};
  std::array<uint8_t, 4> noncePrefix_{};
  int64_t chunkSize_ = 0;
  int64_t plainSize_ = 0;
  int64_t chunks_ = 0;
  std::array<uint8_t, kContainerHeaderSize> header_{};

  // The last chunk decrypted: its index (-1 for none) and plaintext.
  int64_t cachedIndex_ = -1;
  std::vector<uint8_t> cached_;
  std::vector<uint8_t> sealed_;  // read buffer for one sealed chunk
};

// Opens and authenticates the header of a container; the caller closes it.
Result<std::unique_ptr<mediaContainer>> openContainer(const std::string& path,
                                                      const ContainerKey& master);

// Decrypts the whole container: every chunk must authenticate, the
// plaintext's MD5 must equal the header's and, when `expectedMD5` is 32
// hexadecimal digits, that one too.
Result<> verifyContainer(const std::string& path, const ContainerKey& master,
                         std::string_view expectedMD5);

// Whether an error of openContainer or verifyContainer proves the file bad
// (it failed its authentication or MD5 check, or is no container at all),
// as opposed to a failure to read it now (a descriptor shortage, an I/O
// error), after which the file may well be good.
bool containerProvenBad(const Error& e);

// A seekable stream over an open container: what the catalog hands to the
// player. Read continues where the last read or seek left off.
class containerReader : public ByteReader {
public:
  explicit containerReader(std::unique_ptr<mediaContainer> c) : c_(std::move(c)) {}

  // Reads at the current position and advances by the count.
  ReadResult Read(std::span<uint8_t> buffer) override;
  // Random access that leaves the position alone.
  ReadResult ReadAt(std::span<uint8_t> buffer, int64_t offset) { return c_->ReadAt(buffer, offset); }
  // whence is SEEK_SET, SEEK_CUR or SEEK_END; a negative result is refused.
  // Positions past the end are allowed (reads there give eof).
  Result<int64_t> Seek(int64_t offset, int whence);
  int64_t Tell() const { return off_; }
  int64_t Size() const { return c_->Size(); }
  Result<> Close() { return c_->Close(); }

private:
  std::unique_ptr<mediaContainer> c_;
  int64_t off_ = 0;
};

}  // namespace radio
