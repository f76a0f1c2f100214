// Bucket counts of the analyzer's tables, taken from a fixed table of primes.
#ifndef LOGVANE_REPORT_TABLE_SIZE_H_
#define LOGVANE_REPORT_TABLE_SIZE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PRIME_TABLE_SIZE 124

// The primes bucket counts are chosen from, increasing: 13 ... 10069.
extern const uint32_t kTablePrimes[PRIME_TABLE_SIZE];

// A prime of the table to serve as the bucket count for about n items: 13 up to 13, 10069
// from 10069 on, else the entry after the one a halving search settles on (near n, not always
// the next one above it; table order, and with it report order, follows from this rule).
uint32_t GetPrime(uint32_t n);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_TABLE_SIZE_H_
