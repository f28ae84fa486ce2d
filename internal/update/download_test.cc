#include "internal/update/download.h"

#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "internal/base/file.h"
#include "internal/update/files.h"
#include "internal/update/job.h"
#include "internal/update/test_support.h"
#include "testing/tempdir.h"

namespace update {
namespace {

using radio::testing::TempDir;
using ::testing::HasSubstr;

std::string get(const std::string& path) { return radio::ReadFile(path).value_or("<missing>"); }
bool exists(const std::string& path) { return std::filesystem::exists(path); }
std::string sha(const std::string& data) {
  TempDir d;
  EXPECT_TRUE(radio::WriteFileAtomic(d / "f", data, 0644));
  return FileSHA256(d / "f")->first;
}

struct Entry {
  std::string name;
  std::string data;
  mode_t mode = S_IFREG | 0644;
  int64_t zeros = 0;  // a large entry of zero bytes instead of data
};

void makeZip(const std::string& path, const std::vector<Entry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  std::vector<std::string> keep;
  keep.reserve(entries.size());
  for (const auto& e : entries) {
    keep.push_back(e.zeros > 0 ? std::string(static_cast<size_t>(e.zeros), '\0') : e.data);
    zip_source_t* src = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
    zip_int64_t i = S_ISDIR(e.mode) ? zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW)
                                    : zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    if (S_ISDIR(e.mode)) zip_source_free(src);
    ASSERT_GE(i, 0) << e.name;
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  ASSERT_EQ(zip_close(z), 0);
}

class Downloads : public ::testing::Test {
protected:
  TempDir dir_;
  TempDir serverDir_;
  test::ReleaseServer server_{serverDir_.Path()};
  std::shared_ptr<HTTPClient> client_ = NewCurlClient({std::chrono::seconds(60), server_.CAFile()});
  URLPolicy policy_;

  radio::Result<> fetch(const std::string& path, int64_t cap = 1000, const std::string& dest = "out") {
    return Download(radio::Context::Background(), client_, policy_, server_.URL(path), cap, dir_ / dest);
  }
  static std::string text(const radio::Result<>& r) { return r ? "" : r.error().Text(); }
};

TEST_F(Downloads, RedirectsAreCheckedAndBounded) {
  EXPECT_EQ(text(fetch("/redirect/9/10")), "");
  EXPECT_EQ(get(dir_ / "out"), std::string(10, 'x'));
  EXPECT_EQ(text(fetch("/redirect/10/10", 1000, "ten")), "demasiados redirecionamentos");
  EXPECT_EQ(text(fetch("/away", 1000, "away")), "host fora da lista");
  EXPECT_FALSE(exists(dir_ / "ten"));
  EXPECT_FALSE(exists(dir_ / "away.part"));
}

TEST_F(Downloads, CapStatusAndProtectedDestinations) {
  EXPECT_EQ(text(fetch("/file/1000", 1000)), "");
  EXPECT_EQ(get(dir_ / "out").size(), 1000u);
  EXPECT_EQ(text(fetch("/file/1001", 1000, "big")), "artefacto maior que 1000");
  EXPECT_FALSE(exists(dir_ / "big"));
  EXPECT_FALSE(exists(dir_ / "big.part"));
  EXPECT_EQ(text(fetch("/status/404", 1000, "nf")), "http 404 Not Found");
  EXPECT_EQ(text(fetch("/status/304", 1000, "nm")), "http 304 Not Modified");
  EXPECT_FALSE(exists(dir_ / "nf.part"));

  for (std::string dest : {"radio.db", "STATE", "identity"})
    EXPECT_EQ(text(fetch("/file/5?" + dest, 1000, dest)), "destino protegido") << dest;
  EXPECT_THAT(server_.Requests(), ::testing::Not(HasSubstr("/file/5")));
  EXPECT_EQ(text(Download(radio::Context::Background(), client_, policy_, "http://127.0.0.1/x", 10, dir_ / "h")),
            "só https");
}

TEST_F(Downloads, UntrustedCertificateFails) {
  auto system = NewCurlClient();
  auto r = Download(radio::Context::Background(), system, policy_, server_.URL("/file/5"), 10, dir_ / "x");
  ASSERT_FALSE(r);
  EXPECT_FALSE(exists(dir_ / "x"));
}

TEST_F(Downloads, UpdaterSidecarInstalledOnlyWhenItDiffers) {
  std::string body(300, 'x');
  Offer o;
  o.Available = true;
  o.UpdaterURL = server_.URL("/file/300");
  o.UpdaterSHA256 = sha(body);
  o.UpdaterSize = 300;
  std::string root = dir_ / "root", state = dir_ / "root/state";
  ASSERT_TRUE(NeedUpdater(policy_, UpdaterPath(root), o));
  ASSERT_TRUE(InstallUpdater(radio::Context::Background(), client_, policy_, root, o, state));
  EXPECT_EQ(get(UpdaterPath(root)), body);
  EXPECT_FALSE(NeedUpdater(policy_, UpdaterPath(root), o));
  std::string before = server_.Requests();
  ASSERT_TRUE(InstallUpdater(radio::Context::Background(), client_, policy_, root, o, state));
  EXPECT_EQ(server_.Requests(), before) << "an up-to-date updater is not fetched";

  Offer wrong = o;
  wrong.UpdaterSHA256 = std::string(64, 'a');
  auto r = InstallUpdater(radio::Context::Background(), client_, policy_, root, wrong, state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "verify updater: sha256 não bate");
  EXPECT_EQ(get(UpdaterPath(root)), body);
  EXPECT_TRUE(std::filesystem::is_empty(StagingDir(state)));
}

TEST(ExtractZip, RefusesEntriesThatEscapeOrAreNotFiles) {
  TempDir dir;
  struct Case {
    std::vector<Entry> entries;
    std::string error;
  } cases[] = {
      {{{"../x", "a"}}, "zip path recusado: ../x"},
      {{{"/abs", "a"}}, "zip path recusado: /abs"},
      {{{"\\abs", "a"}}, "zip path recusado: \\abs"},
      {{{"a\\..\\b", "a"}}, "zip path recusado: a\\..\\b"},
      {{{"a..b", "a"}}, "zip path recusado: a..b"},
      {{{"State/x", "a"}}, "zip pisa state"},
      {{{"IDENTITY/y", "a"}}, "zip pisa identity"},
      {{{"ok", "a"}, {"link", "/etc/passwd", S_IFLNK | 0777}}, "zip entrada não regular: link"},
      {{{"fifo", "", S_IFIFO | 0644}}, "zip entrada não regular: fifo"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string zip = dir / ("c" + std::to_string(n++) + ".zip");
    makeZip(zip, c.entries);
    auto r = extractZip(zip, dir / "out");
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().Text(), c.error);
  }
  EXPECT_FALSE(exists(dir / "x"));
  EXPECT_FALSE(exists(dir / "out/link"));

  makeZip(dir / "good.zip", {{"voices/", "", S_IFDIR | 0755}, {"voices/pt.onnx", "model"}, {"piper", "exe"}});
  ASSERT_TRUE(extractZip(dir / "good.zip", dir / "good"));
  EXPECT_EQ(get(dir / "good/voices/pt.onnx"), "model");
  EXPECT_EQ(get(dir / "good/piper"), "exe");
}

TEST_F(Downloads, PiperBundleSwapsInWholeOrNotAtAll) {
  std::string state = dir_ / "state";
  makeZip(server_.Dir() + "/good.zip", {{"bundle/piper", "engine"}});
  // An entry one byte over the cap: the old bundle must survive.
  makeZip(server_.Dir() + "/big.zip", {{"ok", "x"}, {"huge", "", S_IFREG | 0644, kPiperCap + 1}});
  auto offerFor = [&](const std::string& name) {
    Offer o;
    std::string data = get(server_.Dir() + "/" + name);
    o.Piper = {server_.URL("/blob/" + name), sha(data), static_cast<int64_t>(data.size())};
    return o;
  };
  Offer good = offerFor("good.zip");
  ASSERT_TRUE(NeedPiper(policy_, state, good));
  ASSERT_TRUE(InstallPiper(radio::Context::Background(), client_, policy_, state, good));
  EXPECT_EQ(get(PiperDir(state) + "/bundle/piper"), "engine");
  EXPECT_EQ(get(piperStampPath(state)), good.Piper.SHA256 + "\n");
  EXPECT_FALSE(NeedPiper(policy_, state, good));
  ASSERT_TRUE(radio::WriteFileAtomic(piperStampPath(state), "  " + good.Piper.SHA256.substr(0, 10) + "\n", 0644));
  EXPECT_TRUE(NeedPiper(policy_, state, good));
  std::string upper = good.Piper.SHA256;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  ASSERT_TRUE(radio::WriteFileAtomic(piperStampPath(state), upper + "\n", 0644));
  EXPECT_FALSE(NeedPiper(policy_, state, good));

  auto r = InstallPiper(radio::Context::Background(), client_, policy_, state, offerFor("big.zip"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "extract piper: artefacto maior que 125829120");
  EXPECT_EQ(get(PiperDir(state) + "/bundle/piper"), "engine");
  EXPECT_FALSE(exists(state + "/piper.new"));
}

}  // namespace
}  // namespace update
