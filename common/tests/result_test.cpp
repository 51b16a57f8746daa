/*
 * Checks that a Result holds either a value or the error made by fail, that Status does the same
 * without a value, and that reading a value from an error ends the process.
 */
#include "qv/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail("não é um dígito");
  return c - '0';
}

TEST(Result, CarriesAValueOrAnError) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "não é um dígito");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, HoldsMoveOnlyValuesAndVoid) {
  Result<std::unique_ptr<int>> r(std::make_unique<int>(3));
  // A unique_ptr cannot be copied, so value() is called on an rvalue to move it out.
  std::unique_ptr<int> taken = std::move(r).value();
  EXPECT_EQ(*taken, 3);
  Status ok;
  EXPECT_TRUE(ok.ok());
  Status failed = fail(std::string("falhou"));
  EXPECT_EQ(failed.error(), "falhou");
}

TEST(ResultDeathTest, ReadingTheWrongSideAborts) {
  auto bad = parse_digit('x');
  // The pattern is a regular expression matched against the standard error of the dying process,
  // hence the escaped parentheses.
  EXPECT_DEATH((void)bad.value(), "value\\(\\) on an error");
}

}  // namespace
}  // namespace qv
