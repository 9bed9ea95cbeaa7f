#pragma once
// A throwaway certificate authority and a server certificate for localhost and 127.0.0.1, made at test time.
#include <filesystem>
#include <string>

namespace zelvano::test {

// Owns its folder: removed with the value, so test runs leave nothing behind in the temporary folder.
struct TestPki {
  std::filesystem::path dir;
  std::filesystem::path ca_pem, cert_pem, key_pem;

  TestPki() = default;
  TestPki(TestPki&& other) noexcept;
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;
  TestPki& operator=(TestPki&&) = delete;
  ~TestPki();
};

// Writes ca.pem, server.pem and server.key into a fresh temporary folder.
TestPki make_test_pki(const std::string& common_name = "localhost");

// One identity shared by every server of the test program that is not given its own; removed at exit.
const TestPki& shared_test_pki();

}  // namespace zelvano::test
