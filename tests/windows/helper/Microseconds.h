// QueryPerformanceCounter in microseconds. Under Wine it is the Linux
// CLOCK_MONOTONIC_RAW (measured: 0.1-1.5 ms behind a reader on the Linux
// side, while CLOCK_MONOTONIC was 198 ms off), so times taken here can be
// set against a recording made there.
#pragma once

#include <windows.h>

inline long long NowMicroseconds() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return counter.QuadPart / frequency.QuadPart * 1000000 +
         counter.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}
