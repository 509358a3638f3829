// The time of day as the title bar shows it: the clock read in the edge (clock_posix.cpp,
// clock_windows.cpp), its formatting the same everywhere.
#pragma once

#include <string>

// Rounds a time read to hundredths of a second to the nearest second (50 hundredths or more
// go up, carrying into minutes and hours, and past 23:59:59.50 round to 00:00:00) and
// formats it as HH:MM:SS.
std::string FormatTimeOfDay(int hours, int minutes, int seconds, int hundredths);

// The local time of day now, to the millisecond.
struct LocalTime {
  int Hours, Minutes, Seconds, Milliseconds;
};
LocalTime LocalTimeNow();
