// Byte-order sorting of the names a wildcard expansion adds.
#pragma once
#include <cstddef>

namespace wincp {

// Shell sort with the gaps n/2, n/4 ... 1, comparing with strcmp (bytes as unsigned).
void sort_names(char** names, std::size_t count);

}  // namespace wincp
