// The shell sort of wildcard matches.
#include "wincp/name_sort.h"

#include <cstring>

namespace wincp {

// Sorts the pointers in place and leaves the texts alone; 8 names use gaps 4, 2, 1, and fewer than
// two names skip the loop.
void sort_names(char** names, std::size_t count) {
  for (std::size_t gap = count / 2; gap > 0; gap /= 2) {
    for (std::size_t i = gap; i < count; ++i) {
      char* moving = names[i];
      std::size_t j = i;
      while (j >= gap && std::strcmp(names[j - gap], moving) > 0) {
        names[j] = names[j - gap];
        j -= gap;
      }
      names[j] = moving;
    }
  }
}

}  // namespace wincp
