// Data-set rows to and from the keyset cache files: plain stdio, machine byte order, 4-byte words.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "scrs/scs.h"
#include "util/log.h"

namespace {

// Bytes written so far, so row offsets need not be asked of the C library (a system call each).
unsigned long g_written = 0;

// Counts a write only when all of it was accepted by the stream. A length of zero returns before
// bytes is looked at, so a null pointer is fine with it. Data output must go through here, or the
// row offsets worked out from g_written drift.
int putbytes(SrlzHandle *h, const void *bytes, size_t n) {
  if (n == 0) return 1;
  if (fwrite(bytes, 1, n, h->stream) != n) return 0;
  g_written += n;
  return 1;
}
// A short read counts as failure, so a truncated file is noticed at the first item that is
// incomplete.
int getbytes(SrlzHandle *h, void *bytes, size_t n) {
  return n == 0 || fread(bytes, 1, n, h->stream) == n;
}

// One word each way; wider values are carried in the low-order part.
int srlz_word(SrlzHandle *h, uns32 *word) {
  // The word is copied as it lies in memory, so a file can be read back only on a machine with the
  // same byte order.
  if (h->direction == SRLZ_WRITE) return putbytes(h, word, 4);
  if (h->direction == SRLZ_READ) return getbytes(h, word, 4);
  return 0;
}

// Size of the length prefix at the start of a variable-length cell; 0 for types that have none.
uns32 PrefixBytes(ctype_t ctype) {
  switch (ctype) {
    case QOR_C_VCHAR8: case QOR_C_VBIN8: return 1;
    case QOR_C_VCHAR16: case QOR_C_VBIN16: return 2;
    case QOR_C_VCHAR32: case QOR_C_VBIN32: return 4;
    default: return 0;
  }
}

}  // namespace


// The small integer routines all work on a local word: it is filled from *v, passed through
// srlz_word and copied back. When writing, the copy back stores the same value; on failure *v is
// left alone.
int srlz_uns8(SrlzHandle *h, uns8 *v) {
  uns32 w = *v;
  if (!srlz_word(h, &w)) return 0;
  *v = static_cast<uns8>(w);
  return 1;
}
int srlz_sgn8(SrlzHandle *h, sgn8 *v) {
  // Going through uns8 first stores -1 as 000000FF instead of sign-extending it. Reading keeps the
  // low byte, which gives -1 again.
  uns32 w = static_cast<uns32>(static_cast<uns8>(*v));
  if (!srlz_word(h, &w)) return 0;
  *v = static_cast<sgn8>(w & 0xFF);
  return 1;
}
int srlz_uns16(SrlzHandle *h, uns16 *v) {
  uns32 w = *v;
  if (!srlz_word(h, &w)) return 0;
  *v = static_cast<uns16>(w);
  return 1;
}
int srlz_sgn16(SrlzHandle *h, sgn16 *v) {
  // Unlike the 8-bit case the sign is extended: -2 is stored as FFFFFFFE, and the low 16 bits,
  // FFFE, restore it.
  uns32 w = static_cast<uns32>(static_cast<sgn32>(*v));
  if (!srlz_word(h, &w)) return 0;
  *v = static_cast<sgn16>(w & 0xFFFF);
  return 1;
}
int srlz_indicator_t(SrlzHandle *h, indicator_t *v) { return srlz_sgn16(h, v); }
int srlz_uns32(SrlzHandle *h, uns32 *v) { return srlz_word(h, v); }
int srlz_sgn32(SrlzHandle *h, sgn32 *v) {
  uns32 w = static_cast<uns32>(*v);
  if (!srlz_word(h, &w)) return 0;
  *v = static_cast<sgn32>(w);
  return 1;
}
int srlz_precision_t(SrlzHandle *h, precision_t *v) { return srlz_uns32(h, v); }
int srlz_ctype_t(SrlzHandle *h, ctype_t *v) { return srlz_sgn32(h, v); }
int srlz_flt32(SrlzHandle *h, float *v) {
  if (h->direction == SRLZ_WRITE) return putbytes(h, v, 4);
  if (h->direction == SRLZ_READ) return getbytes(h, v, 4);
  return 0;
}
int srlz_flt64(SrlzHandle *h, double *v) {
  if (h->direction == SRLZ_WRITE) return putbytes(h, v, 8);
  if (h->direction == SRLZ_READ) return getbytes(h, v, 8);
  return 0;
}
// Writes exactly n bytes with no padding, so whatever follows may start at any offset. A direction
// that is neither read nor write succeeds here, whereas srlz_word refuses it.
int srlz_opaque(SrlzHandle *h, void *bytes, uns32 n) {
  if (h->direction == SRLZ_WRITE) return putbytes(h, bytes, n);
  if (h->direction == SRLZ_READ) return getbytes(h, bytes, n);
  return 1;
}

// room: the bytes available at *text when it is given (0: allocate); a longer stored text fails.
int srlz_string(SrlzHandle *h, char **text, uns32 room) {
  if (h->direction == SRLZ_WRITE) {
    // A null text is stored as length 0, so it reads back as an empty string and not as null.
    uns32 n = *text != nullptr ? static_cast<uns32>(strlen(*text)) : 0;
    return srlz_uns32(h, &n) && putbytes(h, *text, n);
  }
  if (h->direction != SRLZ_READ) return 0;
  uns32 n = 0;
  if (!srlz_uns32(h, &n)) return 0;
  if (*text != nullptr && room != 0) {
    // The terminator needs a byte as well: with room for 8, a stored length of 7 fits and 8 is
    // refused.
    if (n >= room) return 0;
    if (!getbytes(h, *text, n)) return 0;
    (*text)[n] = '\0';
    return 1;
  }
  // The size is widened before adding one, so on a 64-bit host a length of FFFFFFFF does not wrap
  // to an allocation of 0 bytes.
  char *buffer = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
  if (buffer == nullptr) return 0;
  // *text is assigned only after the whole read succeeds, so on failure the caller has nothing to
  // free.
  if (!getbytes(h, buffer, n)) {
    free(buffer);
    return 0;
  }
  buffer[n] = '\0';
  *text = buffer;
  return 1;
}

// Moves one cell in either direction: the indicator word first, then the value in the form its
// type calls for. The type itself is not stored with the cell, so the column must already have
// been described through srlz_ColdataOnly.
int srlz_DSetCell(SrlzHandle *h, Coldata *column, unsigned row) {
  indicator_t *indicator = &column->indicators[row];
  if (!srlz_indicator_t(h, indicator)) return 0;
  // A non-zero indicator means there is no value in the file. Writer and reader both stop here,
  // which keeps them in step.
  if (*indicator != 0) return 1;
  unsigned char *cell = Dataset_Cell(column, row);
  switch (column->ctype) {
    case QOR_C_NONE: return 1;
    case QOR_C_CHAR: case QOR_C_BINARY: case QOR_C_STRING:
      // Fixed-width cells are stored at their full element length, whatever their content.
      return srlz_opaque(h, cell, column->element_length);
    case QOR_C_BIT: case QOR_C_UTINYINT: return srlz_uns8(h, reinterpret_cast<uns8 *>(cell));
    case QOR_C_STINYINT: return srlz_sgn8(h, reinterpret_cast<sgn8 *>(cell));
    case QOR_C_SSHORT: return srlz_sgn16(h, reinterpret_cast<sgn16 *>(cell));
    case QOR_C_SLONG: return srlz_sgn32(h, reinterpret_cast<sgn32 *>(cell));
    case QOR_C_USHORT: return srlz_uns16(h, reinterpret_cast<uns16 *>(cell));
    case QOR_C_ULONG: return srlz_uns32(h, reinterpret_cast<uns32 *>(cell));
    case QOR_C_FLOAT: return srlz_flt32(h, reinterpret_cast<float *>(cell));
    case QOR_C_DOUBLE: return srlz_flt64(h, reinterpret_cast<double *>(cell));
    case QOR_C_DATE: {
      DateCell *d = reinterpret_cast<DateCell *>(cell);
      // Each field takes a whole word, so a date occupies 12 bytes in the file whatever the size
      // of DateCell. A timestamp takes 28.
      return srlz_sgn16(h, &d->year) && srlz_uns16(h, &d->month) && srlz_uns16(h, &d->day);
    }
    case QOR_C_TIME: {
      TimeCell *t = reinterpret_cast<TimeCell *>(cell);
      return srlz_uns16(h, &t->hour) && srlz_uns16(h, &t->minute) && srlz_uns16(h, &t->second);
    }
    case QOR_C_TIMESTAMP: {
      TimestampCell *t = reinterpret_cast<TimestampCell *>(cell);
      return srlz_sgn16(h, &t->year) && srlz_uns16(h, &t->month) && srlz_uns16(h, &t->day) &&
             srlz_uns16(h, &t->hour) && srlz_uns16(h, &t->minute) &&
             srlz_uns16(h, &t->second) && srlz_uns32(h, &t->fraction);
    }
    case QOR_C_LONGCHAR: case QOR_C_LONGBIN: {
      LongValue *v = reinterpret_cast<LongValue *>(cell);
      if (!srlz_uns32(h, &v->length)) return 0;
      if (h->direction == SRLZ_WRITE) return putbytes(h, v->data, v->length);
      if (h->direction != SRLZ_READ) return 0;
      // The cell owns its buffer. The old one is released and the pointer cleared before anything
      // can fail, so an early return leaves no dangling pointer.
      free(v->data);
      v->data = nullptr;
      bool text = column->ctype == QOR_C_LONGCHAR;
      // An empty binary value has a null pointer, while an empty text still gets one byte for its
      // terminator.
      if (v->length == 0 && !text) return 1;
      v->data = static_cast<unsigned char *>(malloc(static_cast<size_t>(v->length) + (text ? 1 : 0)));
      if (v->data == nullptr) return 0;
      if (text) v->data[v->length] = 0;
      return getbytes(h, v->data, v->length);
    }
    case QOR_C_VCHAR8: case QOR_C_VBIN8: {
      uns8 n = cell[0];
      // After a read, n is the stored length, and it is checked before the cell is changed. In a
      // cell of 10 bytes, 9 fit behind the one-byte prefix.
      if (!srlz_uns8(h, &n)) return 0;
      if (1u + n > column->element_length) return 0;  // a stored length the cell cannot hold
      cell[0] = n;
      return srlz_opaque(h, cell + 1, n);
    }
    case QOR_C_VCHAR16: case QOR_C_VBIN16: {
      uns16 n;
      // The prefix is copied with memcpy because the cell may not be aligned for a 16-bit load.
      memcpy(&n, cell, 2);
      if (!srlz_uns16(h, &n)) return 0;
      if (2u + n > column->element_length) return 0;
      memcpy(cell, &n, 2);
      return srlz_opaque(h, cell + 2, n);
    }
    case QOR_C_VCHAR32: case QOR_C_VBIN32: {
      uns32 n;
      memcpy(&n, cell, 4);
      if (!srlz_uns32(h, &n)) return 0;
      // Two tests are needed because 4u + n can wrap: for n = FFFFFFFD the sum is 1 and would pass
      // on its own.
      if (n > column->element_length || 4u + n > column->element_length) return 0;
      memcpy(cell, &n, 4);
      return srlz_opaque(h, cell + 4, n);
    }
    default: return 0;
  }
}

// Writes or reads a column's description, two words of type and length. After reading, it also
// checks them and allocates room for rows cells; when writing, rows is not used.
int srlz_ColdataOnly(SrlzHandle *h, Coldata *column, unsigned rows) {
  ctype_t ctype = column->ctype;
  // Long cells travel as 8 bytes (length and pointer) whatever the host's record is.
  precision_t length = CType_IsLong(ctype) ? QOR_LONG_WIRE_LENGTH : column->element_length;
  if (!srlz_ctype_t(h, &ctype) || !srlz_precision_t(h, &length)) return 0;
  if (h->direction != SRLZ_READ) return 1;
  // The type comes from the file, so it is checked before it selects any handling.
  if (ctype < 0 || ctype > QOR_C_MAX) return 0;
  column->ctype = ctype;
  // The stored length of a long column describes the file format. In memory each cell is a
  // LongValue, so the host's own size is used.
  column->element_length = CType_IsLong(ctype) ? static_cast<uns32>(sizeof(LongValue)) : length;
  // srlz_DSetCell reads the prefix out of the cell before it checks anything, so a cell must at
  // least hold its prefix. A 16-bit prefix with an element length of 1 is refused.
  if (PrefixBytes(ctype) > column->element_length) return 0;
  return Coldata_Init(column, rows) == 0;
}

// The two directions treat first differently. Reading takes file rows from first on and puts them
// in the set from row 0. Writing takes set rows from first on and appends them to the file.
// already is the number of rows the file holds before the call.
int srlz_DSetRows(SrlzHandle *h, Dataset *set, unsigned first, unsigned count, FILE *index,
                  unsigned already) {
  if (h->direction == SRLZ_READ) {
    uns32 offset = 0;
    // The index has one 4-byte offset per row, so the entry for row 10 is at byte 40. One lookup
    // is enough, because the rows that follow lie one after another in the data file.
    if (fseek(index, 4L * static_cast<long>(first), SEEK_SET) != 0) return 0;
    if (fread(&offset, 4, 1, index) != 1) return 0;
    if (fseek(h->stream, static_cast<long>(offset), SEEK_SET) != 0) return 0;
    for (unsigned r = 0; r < count; ++r) {
      for (unsigned c = 0; c < set->columns_in_use; ++c) {
        if (!srlz_DSetCell(h, &set->columns[c], r)) return 0;
      }
    }
    return 1;
  }
  if (h->direction != SRLZ_WRITE) return 0;
  if (already + count > KS_MAX_ROWS) return 0;  // the header counts in 16 bits
  // Both files are extended at their ends, which keeps entry r of the index matching row r of the
  // data.
  if (fseek(h->stream, 0, SEEK_END) != 0 || fseek(index, 0, SEEK_END) != 0) return 0;
  long end = ftell(h->stream);
  if (end < 0) return 0;
  // g_written is a running total, so only its growth since this point matters. If the file ends at
  // byte 32 and each row takes 8 bytes, the offsets are 32, 40 and 48.
  unsigned long base = g_written;
  for (unsigned r = first; r < first + count; ++r) {
    unsigned long at = static_cast<unsigned long>(end) + (g_written - base);
    // Index entries are 32 bits wide, so a row starting beyond that range cannot be recorded.
    if (at > 0xFFFFFFFFul) return 0;
    for (unsigned c = 0; c < set->columns_in_use; ++c) {
      if (!srlz_DSetCell(h, &set->columns[c], r)) return 0;
    }
    uns32 offset = static_cast<uns32>(at);
    if (fwrite(&offset, 4, 1, index) != 1) return 0;
  }
  // The header is updated after the rows and their index entries, so when appending fails part way
  // the old row count still stands.
  if (fseek(h->stream, 0, SEEK_SET) != 0) return 0;
  uns16 columns = set->columns_in_use;
  uns16 rows = static_cast<uns16>(already + count);
  if (!srlz_uns16(h, &columns) || !srlz_uns16(h, &rows)) return 0;
  // Buffered output may not fail until it is flushed, so the result has to include both flushes.
  return fflush(h->stream) == 0 && fflush(index) == 0;
}

namespace {

// Reads exactly n bytes at a given offset without moving the descriptor's position. Short reads
// continue where they stopped, an interrupted call is repeated, and the end of the file counts as
// failure.
bool ReadAt(int fd, void *into, size_t n, off_t at) {
  unsigned char *to = static_cast<unsigned char *>(into);
  while (n > 0) {
    ssize_t got = pread(fd, to, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    n -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

// Reads rows first .. of the files into set with a few positioned reads: the header, two index
// entries and the rows' bytes in one piece, then decodes from memory. Loading a window this way
// costs the same handful of system calls whatever its size, where stdio would refill its buffer
// every few kilobytes and seek for every window. -1 when the files are not plain descriptors (the
// caller then reads through the streams), else 1 or 0.
int ReadSubsetInOnePiece(FILE *data, FILE *index, Dataset *set, unsigned first, unsigned count) {
  int data_fd = fileno(data), index_fd = fileno(index);
  // Streams without a descriptor, such as those made by fmemopen, report -1 here.
  if (data_fd < 0 || index_fd < 0) return -1;
  // Rows written through the streams must have reached the files.
  if (fflush(data) != 0 || fflush(index) != 0) return 0;
  unsigned char head[8];
  if (!ReadAt(data_fd, head, sizeof head, 0)) return 0;
  uns32 word;
  memcpy(&word, head, 4);
  // The header holds each count in a full word; the mask keeps the low 16 bits, as srlz_uns16
  // does.
  unsigned columns = word & 0xFFFFu;
  memcpy(&word, head + 4, 4);
  unsigned rows = word & 0xFFFFu;
  if (columns == 0 || first >= rows) return 0;
  // A count of 0 means all rows from first on, and a larger count is cut to what exists: with 100
  // rows, first 90 and count 20, n is 10.
  unsigned n = rows - first;
  if (count != 0 && count < n) n = count;
  struct stat about;
  if (fstat(data_fd, &about) != 0) return 0;
  uns32 from = 0, to = 0;
  if (!ReadAt(index_fd, &from, 4, static_cast<off_t>(4) * first)) return 0;
  // The window ends where the next row begins. The last row has no successor in the index, so the
  // end of the file takes its place.
  if (first + n < rows) {
    if (!ReadAt(index_fd, &to, 4, static_cast<off_t>(4) * (first + n))) return 0;
  } else {
    to = static_cast<uns32>(about.st_size);
  }
  off_t descriptions = static_cast<off_t>(8) * columns;
  // The offsets come from the index file, so they are checked before they size a buffer: they must
  // be in order, lie behind the 8-byte header and the column descriptions, and stay inside the
  // file. With three columns the first row cannot start before byte 32.
  if (to < from || from < 8 + descriptions || static_cast<off_t>(to) > about.st_size) return 0;
  // The descriptions and the wanted rows are placed next to each other, leaving out the rows in
  // between, so decoding can run straight through without a seek.
  std::vector<unsigned char> bytes(static_cast<size_t>(descriptions) + (to - from));
  if (!ReadAt(data_fd, bytes.data(), static_cast<size_t>(descriptions), 8)) return 0;
  if (to > from && !ReadAt(data_fd, bytes.data() + descriptions, to - from, from)) return 0;
  // The memory stream ends with the buffer, so a cell that claims more bytes than the window has
  // fails as a short read.
  FILE *memory = fmemopen(bytes.data(), bytes.size(), "r");
  if (memory == nullptr) return 0;
  SrlzHandle h{SRLZ_READ, memory};
  int ok = Dataset_Init(set, columns) == 0;
  if (ok) set->columns_in_use = static_cast<uns16>(columns);
  // Columns are allocated for n rows, not for all rows in the file. From here on ok drops to 0 at
  // the first failure and ends the loops, so control still reaches fclose.
  for (unsigned c = 0; ok && c < columns; ++c) ok = srlz_ColdataOnly(&h, &set->columns[c], n);
  if (ok) {
    set->rows_in_use = static_cast<uns16>(n);
    set->rows_allocated = static_cast<uns16>(n);
  }
  for (unsigned r = 0; ok && r < n; ++r)
    for (unsigned c = 0; ok && c < columns; ++c) ok = srlz_DSetCell(&h, &set->columns[c], r);
  // Closed before the function returns, while the vector behind the stream still exists.
  fclose(memory);
  return ok;
}

}  // namespace

// Writing stores the header, the column descriptions and then the chosen rows, with the first of
// them becoming row 0 of the file. Reading tries the positioned reads and falls back to the same
// sequence over the streams. Returns 1 on success and 0 on failure; count 0 means all rows from
// first on.
int Dataset_SrlzSubset(uns32 direction, FILE *data, FILE *index, Dataset *set, uns16 first,
                       uns16 count) {
  if (data == nullptr || index == nullptr || set == nullptr) return 0;
  if (direction == SRLZ_READ) {
    int done = ReadSubsetInOnePiece(data, index, set, first, count);
    // Only -1 leads to the fallback; a real failure is returned and not tried again.
    if (done >= 0) return done;
  }
  SrlzHandle h{direction, data};
  if (fseek(data, 0, SEEK_SET) != 0) return 0;
  // When writing, this puts the set's whole row count in the header for now; srlz_DSetRows
  // replaces it with the number of rows stored.
  uns16 columns = set->columns_in_use, rows = set->rows_in_use;
  if (!srlz_uns16(&h, &columns) || !srlz_uns16(&h, &rows)) return 0;
  if (columns == 0 || first >= rows) return 0;
  unsigned n = static_cast<unsigned>(rows - first);
  if (count != 0 && count < n) n = count;
  if (direction == SRLZ_READ) {
    if (Dataset_Init(set, columns) != 0) return 0;
    set->columns_in_use = columns;
  }
  for (unsigned c = 0; c < columns; ++c) {
    if (!srlz_ColdataOnly(&h, &set->columns[c], n)) return 0;
  }
  if (direction == SRLZ_READ) {
    set->rows_in_use = static_cast<uns16>(n);
    set->rows_allocated = static_cast<uns16>(n);
  }
  return srlz_DSetRows(&h, set, first, n, index, 0);
}

// Adds all rows of the set to files that already have a header and descriptions. The descriptions
// are not written again, so the set must have the same column layout as the file.
int Dataset_SrlzAppend(FILE *data, FILE *index, Dataset *set) {
  if (data == nullptr || index == nullptr || set == nullptr) return 0;
  if (set->rows_in_use == 0) return 1;
  SrlzHandle h{SRLZ_READ, data};
  uns16 columns = 0, rows = 0;
  if (fseek(data, 0, SEEK_SET) != 0) return 0;
  if (!srlz_uns16(&h, &columns) || !srlz_uns16(&h, &rows)) return 0;
  // The same handle changes from reading to writing. C requires a repositioning between the two on
  // one stream, and the seek to the end in srlz_DSetRows provides it.
  h.direction = SRLZ_WRITE;
  return srlz_DSetRows(&h, set, 0, set->rows_in_use, index, rows);
}

// Stores one column complete, its description followed by all its cells, whereas the keyset cache
// files are laid out row by row.
int srlz_Coldata(SrlzHandle *h, Coldata *column, unsigned rows) {
  if (!srlz_ColdataOnly(h, column, rows)) return 0;
  for (unsigned r = 0; r < rows; ++r) {
    // Strings are stored here as a length and the characters in use, instead of the full element
    // width that srlz_DSetCell writes, so the two layouts cannot be mixed.
    if (column->ctype == QOR_C_STRING) {
      indicator_t *indicator = &column->indicators[r];
      if (!srlz_indicator_t(h, indicator)) return 0;
      if (*indicator != 0) continue;
      char *cell = reinterpret_cast<char *>(Dataset_Cell(column, r));
      if (h->direction == SRLZ_WRITE) {
        // The cell may fill its whole length without a terminator.
        uns32 n = static_cast<uns32>(strnlen(cell, column->element_length));
        if (!srlz_uns32(h, &n) || !putbytes(h, cell, n)) return 0;
      } else if (!srlz_string(h, &cell, column->element_length + 1)) {
        return 0;
      }
    } else if (!srlz_DSetCell(h, column, r)) {
      return 0;
    }
  }
  return 1;
}

// Saves or loads a whole set through one stream, with no index. It works from the stream's current
// position, so the caller has to place the stream.
int Dataset_Srlz(uns32 direction, FILE *data, Dataset *set) {
  if (data == nullptr || set == nullptr) return 0;
  SrlzHandle h{direction, data};
  uns16 columns = set->columns_in_use, rows = set->rows_in_use;
  if (!srlz_uns16(&h, &columns) || !srlz_uns16(&h, &rows)) return 0;
  // An empty set is just its header. When reading one, set is left as it was.
  if (columns == 0 || rows == 0) return 1;
  if (direction == SRLZ_READ) {
    if (Dataset_Init(set, columns) != 0) return 0;
    set->columns_in_use = columns;
    set->rows_in_use = rows;
    set->rows_allocated = rows;
  }
  for (unsigned c = 0; c < columns; ++c) {
    if (!srlz_Coldata(&h, &set->columns[c], rows)) return 0;
  }
  return 1;
}

int ks_CacheOpen(KeySet *keyset) {
  if (keyset == nullptr) return QOR_ERR_GENERAL;
  // Closing first releases the files of an earlier open and leaves both pointers null, which the
  // test below relies on when the index file is never attempted.
  ks_CacheClose(keyset);
  // Files from tmpfile have no lasting name and vanish when closed. If only the second one fails,
  // the first stays in the keyset until the next ks_CacheClose or ks_CacheOpen.
  keyset->data_file = tmpfile();
  if (keyset->data_file != nullptr) keyset->index_file = tmpfile();
  if (keyset->data_file == nullptr || keyset->index_file == nullptr) {
    logit(LEVEL_ERROR, LOG_HERE, "Could not open temporary file for keyset cache");
    return QOR_ERR_GENERAL;
  }
  return 0;
}

void ks_CacheClose(KeySet *keyset) {
  if (keyset == nullptr) return;
  if (keyset->data_file != nullptr) fclose(keyset->data_file);
  if (keyset->index_file != nullptr) fclose(keyset->index_file);
  // Clearing the pointers makes a second close do nothing instead of closing the same stream
  // twice.
  keyset->data_file = nullptr;
  keyset->index_file = nullptr;
}

