#include "core/embedded_files.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>

namespace zelvano {
namespace {

std::string source_file(const std::string& path) {
  std::ifstream in(std::string(ZELVANO_UI_DIR) + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sha256_source(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, md, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

TEST(EmbeddedFiles, EveryTablePathRoundTripsWithItsType) {
  const std::pair<const char*, const char*> table[] = {
      {"/index.html", "text/html"},
      {"/style.css", "text/css"},
      {"/strings.js", "text/javascript"},
      {"/app.js", "text/javascript"},
      {"/i18n/tr.json", "application/json"},
      {"/i18n/en.json", "application/json"},
      {"/assets/zelvano-black-logo.png", "image/png"},
      {"/assets/zelvano-white-logo.png", "image/png"},
      {"/assets/logo.png", "image/png"},
  };
  ASSERT_EQ(embedded_data::kEntryCount, std::size(table));
  for (const auto& [path, type] : table) {
    auto file = lookup_embedded(path);
    ASSERT_TRUE(file) << path;
    EXPECT_EQ(file->content_type, type) << path;
    EXPECT_EQ(file->bytes, source_file(path)) << path;
  }
}

TEST(EmbeddedFiles, PathsOutsideTheTableAreNotFound) {
  for (const char* p : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/../index.html", "/i18n/de.json",
                        "/assets/", "/app.js?x=1"})
    EXPECT_FALSE(lookup_embedded(p)) << p;
}

TEST(EmbeddedFiles, PolicyCarriesDigestsOfBothScripts) {
  const std::string expected =
      "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; script-src 'self' " +
      sha256_source(source_file("/app.js")) + " " + sha256_source(source_file("/strings.js")) + "; frame-src 'none'";
  EXPECT_EQ(served_policy(), expected);
}

TEST(EmbeddedFiles, SourcesGoIntoScriptSrcWhereverItStands) {
  EXPECT_EQ(policy_with_script_sources("script-src 'self'; img-src 'self'", "'sha256-A'"),
            "script-src 'self' 'sha256-A'; img-src 'self'");
  EXPECT_EQ(policy_with_script_sources("default-src 'self'", "'sha256-A'"),
            "default-src 'self'; script-src 'sha256-A'");
  EXPECT_EQ(policy_with_script_sources(kBasePolicy, ""), kBasePolicy);
}

}  // namespace
}  // namespace zelvano
