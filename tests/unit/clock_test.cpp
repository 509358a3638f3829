#include "clock.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TimeCase {
  int hours, minutes, seconds, hundredths;
  std::string shown;
};

// The clock rounds to the nearest second, and the carry runs through minutes and hours
// into the next day.
TEST(ClockTest, RoundsToTheNearestSecond) {
  const TimeCase cases[] = {
      {9, 5, 7, 0, "09:05:07"},   {9, 5, 7, 49, "09:05:07"},  {9, 5, 7, 50, "09:05:08"},
      {9, 5, 7, 99, "09:05:08"},  {0, 0, 0, 0, "00:00:00"},   {0, 0, 0, 49, "00:00:00"},
      {12, 34, 59, 50, "12:35:00"}, {0, 59, 59, 50, "01:00:00"}, {9, 59, 59, 50, "10:00:00"},
      {13, 0, 0, 0, "13:00:00"},  {23, 59, 59, 49, "23:59:59"}, {23, 59, 59, 50, "00:00:00"},
      {23, 59, 59, 60, "00:00:00"}, {23, 59, 59, 99, "00:00:00"},
  };
  for (const TimeCase& tc : cases)
    EXPECT_EQ(FormatTimeOfDay(tc.hours, tc.minutes, tc.seconds, tc.hundredths), tc.shown)
        << tc.hours << ":" << tc.minutes << ":" << tc.seconds << "." << tc.hundredths;
}

}  // namespace
