#include "fresh_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A sweep of what killed saves left removes a name only of the exact form a save makes.
TEST(FreshNameTest, OnlyTheFormASaveMakesIsALeftover) {
  struct Case {
    const char* entry;
    bool fresh;
  };
  const Case cases[] = {
      {"credit.cnf.new-Ab3dE9", true},
      {"credit.cnf.new-Ab3", false},       // too few letters
      {"credit.cnf.new-Ab3dE9x", false},   // too many
      {"credit.cnf.new-", false},          // none
      {"credit.cnf.new-Ab3d.9", false},    // neither a letter nor a digit
      {"credit.cnf.new-Ab3d 9", false},
      {"credit.cnf.lock-Ab3dE9", false},   // the other infix
      {"credit.cnf.newAb3dE9x", false},
      {"other.cnf.new-Ab3dE9", false},     // another file's
      {"xcredit.cnf.new-Ab3dE9", false},
      {"credit.cnf", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFreshName("credit.cnf", FreshInfix, c.entry), c.fresh) << c.entry;
}

TEST(FreshNameTest, AMadeNameHasThatFormAndCannotBeForeseen) {
  std::string name = FreshName("credit.cnf");
  EXPECT_TRUE(IsFreshName("credit.cnf", FreshInfix, name)) << name;
  EXPECT_FALSE(IsFreshName("credit.cnf", FreshLockInfix, name)) << name;
  std::string lock = FreshName("credit.cnf", FreshLockInfix);
  EXPECT_TRUE(IsFreshName("credit.cnf", FreshLockInfix, lock)) << lock;
  // Two names made one after the other are the same only once in 62 to the sixth.
  EXPECT_NE(FreshName("credit.cnf"), FreshName("credit.cnf"));
}

}  // namespace
