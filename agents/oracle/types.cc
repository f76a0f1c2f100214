// The Oracle driver's type tables: external types of C types, error mapping, describe and catalogue
// column mappings, procedure-argument descriptions and the 7-byte date form.
#include <cstring>

#include "agents/oracle/oracle_sql.h"

namespace {

// The DOUBLE form of a NUMBER.
void AsDouble(Coldesc *c) {
  // Scale, dbtype and nullable stay as the caller set them, so a NUMBER(7,2) that goes out as
  // DOUBLE still carries scale 2.
  c->sqltype = 8;
  c->ctype = 10;
  c->precision = 15;
  c->display_size = 22;
  c->transfer_length = 8;
}

// Turns a FLOAT's binary precision into decimal digits in integer arithmetic: 315653 / 2^20 is
// about 0.30103, the base-10 logarithm of 2. 126 bits give 39772278 >> 20 = 37, plus 1 = 38; 50
// bits give 15 + 1 = 16.
uns32 FloatDigits(uns32 bits) {
  return static_cast<uns32>((static_cast<sgn32>(bits * 315653u)) >> 20) + 1;
}

}  // namespace

extern "C" {

// The flags count only for ctypes 1, 15 and 16. For ctype 1 long_flag is tested first, so with
// both set the answer is 96, not 5. A ctype without a row, such as 11 or 18, gives -9999, which is
// no Oracle type.
sgn16 CtypeToDbType(ctype_t ctype, int long_flag, int string_flag) {
  switch (ctype) {
    case 1: return long_flag ? 96 : string_flag ? 5 : 96;
    case 2: case 3: case 4: case 5: return 3;
    case 6: case 7: case 8: return 68;
    case 9: case 10: return 4;
    case 13: return 12;
    case 14: return 24;
    case 15: return long_flag ? 94 : 96;
    case 16: return long_flag ? 95 : 24;
    case 17: return 5;
    case 19: return 9;
    case 20: return 94;
    case 22: return 15;
    case 23: return 95;
    default: return -9999;
  }
}

// The number is cut to 16 bits before the lookup: 65536 + 942 is still found as 942 and gives 10,
// while 32768 + 942 turns negative and gives dflt.
int MapErr(long oracle_error, int dflt) {
  switch (static_cast<sgn16>(oracle_error)) {
    case 0: return 0;
    case 903: case 942: return 10;
    case 904: return 14;
    case 955: return 9;
    case 1430: return 13;
    case 1476: return 61;
    default: return dflt;
  }
}

// Sets defaults per internal type, then narrows NUMBER by precision and scale, and pads transfer
// lengths last. A nonzero jetfix makes DOUBLE of the NUMBERs that would otherwise stay sqltype 3,
// except scale-0 ones with precision above 38.
void OraDescribeToColdesc(const OraDescribed *d, int jetfix, Coldesc *c) {
  // The clearing also terminates the name: the copy below takes at most sizeof - 1 bytes and adds
  // no terminator.
  std::memset(c, 0, sizeof *c);
  uns32 display = d->display_size == 0 ? 1 : static_cast<uns32>(d->display_size);
  size_t name_length = d->name_length < 0 ? 0 : static_cast<size_t>(d->name_length);
  if (name_length >= sizeof c->name) name_length = sizeof c->name - 1;
  if (d->name != nullptr) std::memcpy(c->name, d->name, name_length);
  c->dbtype = d->internal_type;
  // Scale -127 is how Oracle marks a FLOAT. Its precision then counts bits, not digits, and its
  // scale is reported as 0.
  bool is_float = d->scale == -127;
  sgn16 scale = is_float ? 0 : d->scale;
  c->nullable = d->nulls_allowed ? 1 : 0;
  uns32 p = static_cast<uns16>(d->precision);
  switch (d->internal_type) {
    case 1:
      c->sqltype = 12; c->ctype = 19; c->precision = display; c->display_size = display;
      c->transfer_length = display;
      break;
    case 2:
      c->sqltype = 3; c->ctype = 19; c->precision = p; c->display_size = display;
      c->transfer_length = display;
      c->scale = static_cast<scale_t>(scale);
      if (is_float) {
        // Up to 50 bits fit the 53-bit mantissa of a double. FLOAT(126) does not, so without
        // jetfix it keeps sqltype 3 with 38 digits.
        if (p < 51 || jetfix) {
          AsDouble(c);
        } else {
          c->precision = FloatDigits(p);
        }
      } else if (scale == 0) {
        if (p == 0) {
          // A NUMBER with neither precision nor scale has no known size, but a column named
          // COUNT(... is taken as a 32-bit integer. The test stands before jetfix, so a count
          // stays an integer either way.
          if (std::strncmp(c->name, "COUNT(", 6) == 0) {
            c->sqltype = 4; c->ctype = 5; c->transfer_length = 4; c->precision = 10;
          } else if (jetfix) {
            AsDouble(c);
          }
        } else if (p <= 2) {
          // The digit limits follow from the integer widths: 99 fits a signed byte, 9999 fits 16
          // bits and 999999999 fits 32. One digit more could overflow each.
          c->sqltype = -6; c->ctype = 3; c->transfer_length = 1;
        } else if (p <= 4) {
          c->sqltype = 5; c->ctype = 4; c->transfer_length = 2;
        } else if (p <= 9) {
          c->sqltype = 4; c->ctype = 5; c->transfer_length = 4;
        } else if (p <= 38 && jetfix) {
          AsDouble(c);
        }
      } else if (jetfix) {
        AsDouble(c);
      }
      break;
    case 8:
      c->sqltype = -1; c->ctype = 15; c->precision = 2147483646; c->display_size = 2147483646;
      c->transfer_length = 0;
      break;
    case 11: case 96: case 106:
      c->sqltype = 1; c->ctype = 1; c->precision = display; c->display_size = display;
      c->transfer_length = display;
      break;
    case 12:
      c->sqltype = 11; c->ctype = 13; c->precision = 19; c->display_size = 19;
      c->transfer_length = 16;
      break;
    case 23:
      c->sqltype = -3; c->ctype = 22; c->precision = display; c->display_size = display;
      // A RAW byte is displayed as two hex digits, so a display size of 20 means 10 bytes, padded
      // to 16 below.
      c->transfer_length = display / 2;
      break;
    default:
      c->sqltype = -4; c->ctype = 16; c->precision = 2147483646;
      c->display_size = static_cast<uns32>(-4); c->transfer_length = 0;
      break;
  }
  // Rounds up to a multiple of 8: 10 becomes 16, 22 becomes 24, 40 stays. Ctype 1 is not padded,
  // so a CHAR(5) keeps 5.
  if (c->ctype == 19 || c->ctype == 20 || c->ctype == 22 || c->ctype == 23) {
    c->transfer_length = (c->transfer_length + 7) & ~7u;
  }
}

// Rewrites one catalogue row in place; scale is only read. type_name is a 16-bit length in host
// byte order, then the characters without a terminator.
void PatchColumnInformation(sgn16 *sql_type, const void *type_name, uns32 *precision,
                            uns32 *length, uns16 *scale, int jetfix) {
  uns16 name_length;
  std::memcpy(&name_length, type_name, sizeof name_length);
  const char *name = static_cast<const char *>(type_name) + sizeof name_length;
  auto is = [&](const char *word) {
    // Comparing the length too keeps NUMBERS from matching NUMBER and LONG RAW from matching LONG.
    return std::strlen(word) == name_length && std::memcmp(word, name, name_length) == 0;
  };
  uns32 p = *precision;
  // Types that set no precision of their own report their length: a VARCHAR2 of length 30 gets
  // precision 30.
  uns32 precision_out = *length;
  if (is("VARCHAR2")) {
    *sql_type = 12;
  } else if (is("CHAR")) {
    *sql_type = 1;
  } else if (is("NUMBER")) {
    // Scale is unsigned here, so a negative one arrives as, say, 0xFFFF and takes the nonzero
    // branch.
    if (*scale == 0) {
      if (p == 0) {
        if (jetfix) {
          *sql_type = 8; precision_out = 15; *length = 8;
        } else {
          *sql_type = 3; precision_out = 38; *length = 38;
        }
      } else if (p <= 2) {
        *sql_type = -6; precision_out = p; *length = 1;
      } else if (p <= 4) {
        *sql_type = 5; precision_out = p; *length = 2;
      } else if (p <= 9) {
        *sql_type = 4; precision_out = p; *length = 4;
      } else if (p <= 15 || (p <= 38 && jetfix)) {
        *sql_type = 8; precision_out = p; *length = 8;
      } else {
        *sql_type = 3; precision_out = p;
      }
    } else if (p < 15 && jetfix) {
      *sql_type = 8; precision_out = p; *length = 8;
    } else {
      *sql_type = 3; precision_out = p;
    }
  } else if (is("FLOAT")) {
    precision_out = FloatDigits(p);
    // The limit applies to p, still in bits, not to the digits just computed.
    if (p < 51 || jetfix) {
      *sql_type = 8; *length = 8;
    } else {
      *sql_type = 12;
    }
  } else if (is("DATE")) {
    *sql_type = 11; precision_out = 19; *length = 16;
  } else if (is("LONG")) {
    *sql_type = -1;
  } else if (is("RAW")) {
    *sql_type = -3;
  } else if (is("LONG RAW")) {
    *sql_type = -4;
  } else {
    *sql_type = 1;
  }
  *precision = precision_out;
}

void BuildColdesc(Coldesc *c, uns16 position, uns16 mode, uns16 oracle_type, uns32 precision,
                  uns16 scale, uns32 data_size) {
  c->dbtype = static_cast<dbtype_t>(oracle_type);
  // Position 0 is a function's return value, so it is an output even when mode is 0. With another
  // position and a mode above 2 the name is left untouched, so the caller must pass an initialised
  // record.
  if (position == 0 || mode == 1) {
    std::strcpy(c->name, "*O");
  } else if (mode == 0) {
    std::strcpy(c->name, "*I");
  } else if (mode == 2) {
    std::strcpy(c->name, "*B");
  }
  c->scale = 0;
  uns32 size = data_size == 0 ? 255 : data_size;
  auto set = [c](sqltype_t sql, ctype_t ctype, uns32 prec, uns32 display, uns32 transfer,
                 nullable_t nullable) {
    c->sqltype = sql; c->ctype = ctype; c->precision = prec; c->display_size = display;
    c->transfer_length = transfer; c->nullable = nullable;
  };
  switch (oracle_type) {
    case 1: set(12, 19, size, size, size, 2); break;
    case 8: set(-1, 19, 65500, 65500, 65500, 1); break;
    case 11: set(1, 1, 18, 18, 18, 0); break;
    case 12: set(11, 13, 16, 19, 12, 2); break;
    case 23: set(-3, 22, size, size, size, 1); break;
    case 96: case 106: set(1, 1, size, size, size, 2); break;
    case 2: {
      uns32 p = precision;
      uns16 s = scale;
      // Without a precision the scale passed in is replaced too. Since 15 is not below the limit
      // of 15 that follows, such an argument stays sqltype 3 with scale 4.
      if (p == 0) {
        p = 15;
        s = 4;
      }
      set(3, 19, p, size, size, 2);
      c->scale = s;
      if (s != 0) {
        if (p < 15) { c->sqltype = 8; c->ctype = 10; c->transfer_length = 8; }
      } else if (p < 3) {
        c->sqltype = -6; c->ctype = 3; c->transfer_length = 1;
      } else if (p < 5) {
        c->sqltype = 5; c->ctype = 4; c->transfer_length = 2;
      } else if (p < 10) {
        c->sqltype = 4; c->ctype = 5; c->transfer_length = 4;
      } else if (p < 16) {
        c->sqltype = 8; c->ctype = 10; c->transfer_length = 8;
      }
      break;
    }
    default: set(-4, 22, 65500, 131000, 65500, 1); break;
  }
}

// Century and year within it are each stored plus 100: 1996 gives 119 and 196. Time bytes are
// stored plus 1, so three ones mean midnight.
void CDateToOradate(unsigned char out[7], const OraCDate *date) {
  sgn16 year = static_cast<sgn16>(date->year);
  out[0] = static_cast<unsigned char>(static_cast<sgn16>(year / 100 + 100));
  out[1] = static_cast<unsigned char>(static_cast<sgn16>(year % 100 + 100));
  out[2] = static_cast<unsigned char>(date->month);
  out[3] = static_cast<unsigned char>(date->day);
  out[4] = out[5] = out[6] = 1;
}

void CTimeToOradate(unsigned char out[7], const OraCTime *time) {
  // The form cannot hold a time alone, so the date is fixed at 1 January 1996.
  out[0] = 119;
  out[1] = 196;
  out[2] = 1;
  out[3] = 1;
  out[4] = static_cast<unsigned char>(time->hour + 1);
  out[5] = static_cast<unsigned char>(time->minute + 1);
  out[6] = static_cast<unsigned char>(time->second + 1);
}

void CTimestampToOradate(unsigned char out[7], const OraCTimestamp *stamp) {
  OraCDate date{stamp->year, stamp->month, stamp->day};
  // This must come before the time bytes, because it sets them to 1. The stamp's fraction is
  // dropped, as the seven bytes have no place for it.
  CDateToOradate(out, &date);
  out[4] = static_cast<unsigned char>(stamp->hour + 1);
  out[5] = static_cast<unsigned char>(stamp->minute + 1);
  out[6] = static_cast<unsigned char>(stamp->second + 1);
}

void OradateToTimestamp(TimestampCell *out, const unsigned char d[7]) {
  std::memset(out, 0, sizeof *out);
  // Takes off both offsets at once, 100 * 100 + 100 = 10100: 119 * 100 + 196 - 10100 = 1996.
  out->year = static_cast<sgn16>(d[0] * 100 + d[1] - 10100);
  out->month = d[2];
  out->day = d[3];
  // Undoes the stored plus 1; the byte must be at least 1, as 0 would wrap to 65535.
  out->hour = static_cast<uns16>(d[4] - 1);
  out->minute = static_cast<uns16>(d[5] - 1);
  out->second = static_cast<uns16>(d[6] - 1);
  out->fraction = 0;
}

}  // extern "C"
