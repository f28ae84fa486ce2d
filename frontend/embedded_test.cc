#include "frontend/embedded.h"

#include <gtest/gtest.h>

#include <string>

namespace radio {
namespace {

TEST(PageFiles, ServesEachBuiltFileWithItsType) {
  struct Case {
    const char* path;
    const char* mime;
  };
  for (const Case& c : {Case{"index.html", "text/html; charset=utf-8"},
                        Case{"assets/app.js", "text/javascript; charset=utf-8"},
                        Case{"assets/app.css", "text/css; charset=utf-8"},
                        Case{"assets/plus-jakarta-sans-latin-wght-normal.woff2", "font/woff2"}}) {
    const EmbeddedFile* f = FindPageFile(c.path);
    ASSERT_NE(f, nullptr) << c.path;
    EXPECT_EQ(f->path, c.path);
    EXPECT_EQ(f->mime, c.mime);
    EXPECT_FALSE(f->data.empty()) << c.path;
  }
  EXPECT_EQ(FindPageFile("assets/plus-jakarta-sans-latin-wght-normal.woff2")->data.substr(0, 4), "wOF2");
}

TEST(PageFiles, IndexCarriesTheScriptPolicy) {
  const EmbeddedFile* f = FindPageFile("index.html");
  ASSERT_NE(f, nullptr);
  const std::string html(f->data);
  EXPECT_NE(html.find("Content-Security-Policy"), std::string::npos);
  EXPECT_NE(html.find("script-src 'self'"), std::string::npos);
  EXPECT_NE(html.find("assets/app.js"), std::string::npos);
}

TEST(PageFiles, UnknownOrOddPathsAreAbsent) {
  for (const char* p : {"", "/index.html", "index.htm", "assets", "assets/", "../index.html", "dist/index.html"}) {
    EXPECT_EQ(FindPageFile(p), nullptr) << p;
  }
}

}  // namespace
}  // namespace radio
