// The prime table and the halving search that picks bucket counts from it.
#include "logvane/report/table_size.h"

// Picks a hash table's bucket count from a list of primes by adding ever smaller steps to an
// index; the list must stay in increasing order and fill PRIME_TABLE_SIZE entries.
extern "C" const uint32_t kTablePrimes[PRIME_TABLE_SIZE] = {
    13,   53,   101,  151,  199,  263,  317,  383,  443,  503,  577,  641,  701,  769,  839,
    911,  983,  1049, 1109, 1193, 1277, 1321, 1429, 1487, 1559, 1619, 1699, 1783, 1871, 1949,
    2017, 2089, 2161, 2267, 2339, 2393, 2473, 2579, 2663, 2713, 2791, 2861, 2957, 3041, 3137,
    3221, 3313, 3373, 3467, 3541, 3617, 3697, 3779, 3863, 3931, 4021, 4111, 4211, 4271, 4363,
    4457, 4547, 4639, 4721, 4799, 4909, 4973, 5051, 5147, 5233, 5333, 5419, 5501, 5573, 5659,
    5743, 5839, 5897, 6029, 6101, 6199, 6271, 6343, 6427, 6551, 6637, 6709, 6803, 6883, 6971,
    7043, 7159, 7243, 7349, 7477, 7541, 7603, 7691, 7789, 7879, 7963, 8087, 8171, 8263, 8353,
    8443, 8543, 8641, 8713, 8803, 8867, 8971, 9059, 9161, 9241, 9341, 9421, 9491, 9613, 9689,
    9781, 9857, 9941, 10069};

extern "C" uint32_t GetPrime(uint32_t n) {
  if (n <= kTablePrimes[0]) return kTablePrimes[0];
  if (n >= kTablePrimes[PRIME_TABLE_SIZE - 1]) return kTablePrimes[PRIME_TABLE_SIZE - 1];
  // Steps 62, 31, 15, 7, 3, 1: the index never passes 119, so index + 1 stays in the table.
  uint32_t index = 0;
  // The entry at index stays at most n. For 512 the index goes to 7 (383), not to 10 (577), then
  // to 8 (443), so the result is entry 9, 503, which is below n.
  for (uint32_t step = PRIME_TABLE_SIZE / 2; step != 0; step /= 2) {
    if (kTablePrimes[index + step] <= n) index += step;
  }
  return kTablePrimes[index + 1];
}
