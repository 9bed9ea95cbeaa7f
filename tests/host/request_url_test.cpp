#include "request_url_cases.hpp"

namespace zelvano::test {
namespace {

TEST(RequestUrl, ResolvesPathsBelowTheApiBase) { expect_request_urls(); }
TEST(RequestUrl, ResolvesRedirectTargetsOrRefusesThem) { expect_redirect_targets(); }
TEST(RequestUrl, ParsesUrlsAsTheTransportReadsThem) { expect_parsed_urls(); }

}  // namespace
}  // namespace zelvano::test
