// The one shape of a fallible call: a value, or a failure text.
#include "core/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace zelvano {
namespace {

Result<int> halve(int n) {
  if (n % 2) return fail(std::to_string(n) + " is odd");
  return n / 2;
}

Result<void> check_positive(int n) {
  if (n <= 0) return fail("not positive");
  return {};
}

TEST(Result, HoldsEitherTheValueOrTheFailureText) {
  struct Case {
    int n;
    bool ok;
    int half;
    const char* error;
  } cases[] = {{4, true, 2, ""}, {0, true, 0, ""}, {7, false, 0, "7 is odd"}};
  for (const auto& c : cases) {
    auto r = halve(c.n);
    EXPECT_EQ(r.ok(), c.ok) << c.n;
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.n;
    if (c.ok)
      EXPECT_EQ(*r, c.half) << c.n;
    else
      EXPECT_EQ(r.error(), c.error) << c.n;
  }
  EXPECT_TRUE(check_positive(1));
  EXPECT_FALSE(check_positive(0));
  EXPECT_EQ(check_positive(-1).error(), "not positive");
  EXPECT_EQ(check_positive(1).error(), "");
}

TEST(Result, CarriesMoveOnlyValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
  ASSERT_TRUE(r);
  std::unique_ptr<int> taken = std::move(r).value();
  EXPECT_EQ(*taken, 5);
}

}  // namespace
}  // namespace zelvano
