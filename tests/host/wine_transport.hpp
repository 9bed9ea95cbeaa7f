#pragma once
// The host tests' service calls through the WinHTTP transport under Wine, when the test program is
// started with ZELVANO_TEST_TRANSPORT_RUNNER naming transport-runner.exe (tests/windows/run.sh does,
// in its Wine prefix). The core's service call stays in this process; every request it makes is
// performed by the Windows client in the runner, so one table of cases holds both transports.
#include "core/http_client.hpp"
#include "core/result.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <variant>

namespace zelvano::test {

bool wine_transport_selected();

// A WinHTTP client in the runner; `ca_file`, when given, is added to the prefix's ROOT store first.
Result<std::shared_ptr<HttpClient>> make_wine_client(std::chrono::milliseconds limit, const std::string& ca_file,
                                                     bool allow_plain_http = false);

}  // namespace zelvano::test
