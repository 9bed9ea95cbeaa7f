#include "request_url_cases.hpp"

namespace zelvano::test {
namespace {

TEST(RequestUrl, ResolvesPathsBelowTheApiBase) { expect_request_urls(); }
TEST(RequestUrl, ResolvesRedirectTargetsOrRefusesThem) { expect_redirect_targets(); }

}  // namespace
}  // namespace zelvano::test
