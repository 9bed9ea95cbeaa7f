#pragma once
// A throwaway certificate authority and a server certificate for localhost and 127.0.0.1, made at test time.
#include <filesystem>
#include <string>

namespace zelvano::test {

struct TestPki {
  std::filesystem::path dir;
  std::filesystem::path ca_pem, cert_pem, key_pem;
};

// Writes ca.pem, server.pem and server.key into a fresh temporary folder.
TestPki make_test_pki(const std::string& common_name = "localhost");

// One identity shared by every server of the test program that is not given its own; removed at exit.
const TestPki& shared_test_pki();

}  // namespace zelvano::test
