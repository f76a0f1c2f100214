// The Oracle driver's stored-procedure calls: the argument list described by the database, an
// anonymous block that makes the call, and the OUT and IN OUT values handed back as a result.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "agents/common/agent_common.h"
#include "agents/oracle/ora_driver.h"
#include "util/log.h"

extern "C" {

// Caps the rows taken from a describe, the arguments in a call and the markers among them. The
// static arrays below are sized by it, so a count has to be checked against it before anything is
// stored.
constexpr unsigned kMaxArguments = 320;
constexpr unsigned kNameRoom = 31;

// Stays open after a describe and is closed at the start of the next one, with cursopen telling
// whether there is anything to close. All calls share it, so one describe must end before another
// begins.
static OciCursorArea cda;
static int cursopen = 0;

// Fills the caller's parallel arrays, one element per described argument, by binding them as
// PL/SQL tables to a DBMS_DESCRIBE call. row_count carries the capacity in and the number of
// filled rows out. On failure it becomes 0 and the nonzero return value is the error code.
int qor_odessp(OciLogonArea *lda, const char *name, uns32 name_length, uns16 *overload,
               uns16 *position, uns16 *level, uns16 *name_lengths, uns16 *data_type,
               unsigned char *default_flag, unsigned char *mode, uns32 *data_size,
               sgn16 *precision, sgn16 *scale, unsigned char *radix, uns32 *spare,
               uns32 *row_count) {
  // The scratch arrays hold 320 elements, so a caller that offers 500 still gets at most 320.
  uns32 n = *row_count > kMaxArguments ? kMaxArguments : *row_count;
  static char names[kMaxArguments * kNameRoom];
  static sgn16 indicators[kMaxArguments];
  static uns16 len2[kMaxArguments], len4[kMaxArguments], len1[kMaxArguments];
  static uns16 codes[kMaxArguments];
  // The binds below let the database write to these lengths, so they are set again on each call.
  // Otherwise a name that came back 3 long would start the next describe at 3 instead of 31.
  for (uns32 i = 0; i < n; i++) {
    name_lengths[i] = kNameRoom;
    len2[i] = 2;
    len4[i] = 4;
    len1[i] = 1;
    indicators[i] = 0;
  }
  if (cursopen) {
    oclose(&cda);
    cursopen = 0;
  }
  if (oopen(&cda, lda, nullptr, -1, 32, nullptr, -1) != 0) {
    *row_count = 0;
    // No cursor was opened, so the code has to come from the logon area.
    return static_cast<int>(OraAreaError(lda));
  }
  cursopen = 1;
  // Values are bound by name, so each placeholder here must be spelled as in the table list below.
  static const char block[] =
      "BEGIN\n SYS.DBMS_DESCRIBE.DESCRIBE_PROCEDURE (\n  :objnam, '', '', :ovrld, :pos, :level, "
      ":argnam, :dtype,\n  :defsup, :mode, :dtsiz, :prec, :scale, :radix, :spare);\nEND;";
  // Shared by all the table binds as their current size: 0 going in, because the tables are
  // output, and the number of described rows coming out.
  uint32_t current = 0;
  sgn16 name_indicator = 0;
  int rc = oparse(&cda, block, -1, 0, 1);
  struct Table {
    const char *placeholder;
    void *values;
    int element;
    int type;
    uns16 *lengths;
  } tables[] = {
      {":ovrld", overload, 2, 3, len2},      {":pos", position, 2, 3, len2},
      {":level", level, 2, 3, len2},         {":argnam", names, kNameRoom, 1, name_lengths},
      {":dtype", data_type, 2, 3, len2},     {":defsup", default_flag, 1, 3, len1},
      {":mode", mode, 1, 3, len1},           {":dtsiz", data_size, 4, 3, len4},
      {":prec", precision, 2, 3, len2},      {":scale", scale, 2, 3, len2},
      {":radix", radix, 1, 3, len1},         {":spare", spare, 4, 3, len4},
  };
  if (rc == 0) {
    // The maximum size of 0 and the null size pointer make this a scalar bind, unlike the table
    // binds that follow.
    rc = obndra(&cda, ":objnam", -1, const_cast<char *>(name), static_cast<int>(name_length), 96,
                -1, &name_indicator, nullptr, nullptr, 0, nullptr, nullptr, -1, -1);
  }
  // The first bind that fails ends the loop with its code still in rc, which also keeps the block
  // from being executed.
  for (const Table &t : tables) {
    if (rc != 0) break;
    rc = obndra(&cda, t.placeholder, -1, t.values, t.element, t.type, -1, indicators, t.lengths,
                codes, n, &current, nullptr, -1, -1);
  }
  if (rc == 0) rc = oexec(&cda);
  *row_count = rc == 0 ? current : 0;
  return rc;
}

// Stops at the terminator, so the result still points into the same string. The cast matters
// because isspace is undefined for negative char values.
static const char *SkipSpace(const char *p) {
  while (*p != 0 && isspace(static_cast<unsigned char>(*p))) p++;
  return p;
}

// Logs the message but queues only the code on the cursor, and returns that code so a caller can
// refuse and leave in one statement.
static int Refuse(OraCursor *cursor, int level, const char *message, int code) {
  logit(level, LOG_HERE, "%s", message);
  SetQORErrorMsg(&cursor->head.errors, code);
  return code;
}

// Scans the translated text for argument and marker positions, describes the procedure, and
// matches the two to learn each marker's direction. It then parses an anonymous block around the
// call and leaves one description per marker for ExecuteProcCall, which relies on their order and
// on the counts stored at the end.
int PrepareProcCall(OraCursor *cursor) {
  Request *request = &cursor->head.request;
  const char *text = request->translated != nullptr ? request->translated : "";
  std::vector<int> markers;  // argument number of each marker; 0 for the return marker
  const char *p = SkipSpace(text);
  bool has_return = false;
  if (*p == ':') {
    has_return = true;
    markers.push_back(0);
    // Finds the equals sign of ":=" as well. For ":1 := next_id(:2)" the name starts after it and
    // the markers end up as 0 and 1.
    const char *equals = strchr(p, '=');
    if (equals == nullptr) return 68;
    p = SkipSpace(equals + 1);
  }
  const char *name_start = p;
  while (*p != 0 && !isspace(static_cast<unsigned char>(*p)) && *p != '(') p++;
  std::string name(name_start, p);
  // Marks where the name ends, so that an empty pair of parentheses can be cut off later.
  size_t name_end = static_cast<size_t>(p - text);
  p = SkipSpace(p);
  int arguments = 0;
  if (*p == '(') {
    p = SkipSpace(p + 1);
    // Each turn takes one argument, up to a comma or closing parenthesis outside nested
    // parentheses and quotes. "p(:1, f(2, 3), 'a,b')" gives three arguments and one marker.
    for (;;) {
      const char *start = p;
      int depth = 0;
      while (*p != 0) {
        // Commas and parentheses within quotes must not split the list. A doubled quote needs no
        // special case: 'it''s' is skipped as two literals side by side.
        if (*p == '\'' || *p == '"') {
          const char *close = strchr(p + 1, *p);
          if (close == nullptr) return 68;
          p = close + 1;
          continue;
        }
        if (*p == '(') depth++;
        if (*p == ')') {
          if (depth == 0) break;
          depth--;
        }
        if (*p == ',' && depth == 0) break;
        p++;
      }
      if (*p == 0) return 68;
      std::string argument(start, p);
      while (!argument.empty() && isspace(static_cast<unsigned char>(argument.back()))) {
        argument.pop_back();
      }
      // "p()" yields one empty piece, which must not count as an argument.
      if (!argument.empty()) {
        if (arguments == kMaxArguments) {
          return Refuse(cursor, LEVEL_DEBUG, "Internal table overflow", QOR_ERR_NOT_CAPABLE);
        }
        arguments++;
        // A marker buried in an expression, as in "f(:2)", is not recorded here. The count check
        // after the scan then refuses the call.
        if (argument.size() >= 2 && argument[0] == ':' &&
            isdigit(static_cast<unsigned char>(argument[1]))) {
          // A return marker already takes one slot, so with it this limit is met at the 320th
          // marked argument, before the argument limit is.
          if (markers.size() == kMaxArguments) {
            return Refuse(cursor, LEVEL_DEBUG, "Internal table overflow", QOR_ERR_NOT_CAPABLE);
          }
          markers.push_back(arguments);
        }
      }
      if (*p == ',') {
        p = SkipSpace(p + 1);
        continue;
      }
      break;  // ")"
    }
  }
  // Must run before param_markers is overwritten at the end with the number of IN markers alone.
  if (markers.size() != request->param_markers) {
    return Refuse(cursor, LEVEL_NOTICE, "The stored procedure call is too complex",
                  QOR_ERR_GENERAL);
  }

  static uns16 overload[kMaxArguments], position[kMaxArguments], level[kMaxArguments],
      name_lengths[kMaxArguments], data_type[kMaxArguments];
  static unsigned char default_flag[kMaxArguments], mode[kMaxArguments], radix[kMaxArguments];
  static uns32 data_size[kMaxArguments], spare[kMaxArguments];
  static sgn16 precision[kMaxArguments], scale[kMaxArguments];
  // Goes in as the capacity of the arrays and comes back as the number of described rows.
  uns32 rows = kMaxArguments;
  OraConnection *connection = cursor->connection;
  int rc = qor_odessp(&connection->lda, name.c_str(), static_cast<uns32>(name.size()), overload,
                      position, level, name_lengths, data_type, default_flag, mode, data_size,
                      precision, scale, radix, spare, &rows);
  if (rc != 0) {
    SetErrorMsg(&cursor->head.errors, &connection->lda, rc);
    return 68;
  }
  bool is_function = false;
  // A procedure without arguments is described by a single placeholder row of data type 0, which
  // must not be taken for an argument.
  if (rows == 0 || data_type[0] == 0) {
    rows = 0;
  } else {
    // Position 0 is the function's return value; declared arguments count from 1.
    is_function = position[0] == 0;
  }
  for (uns32 r = 0; r < rows; r++) {
    // A nonzero level marks a part nested in a composite argument, which has no marker of its own
    // to bind.
    if (level[r] != 0) {
      return Refuse(cursor, LEVEL_DEBUG,
                    "Unable to handle aggregate return types in stored procedure calls",
                    QOR_ERR_NOT_CAPABLE);
    }
    if (overload[r] != 0) {
      return Refuse(cursor, LEVEL_DEBUG, "Unable to handle overloaded stored procedure calls",
                    QOR_ERR_NOT_CAPABLE);
    }
  }
  // Positions must rise by one, such as 0, 1, 2 for a function or 1, 2, 3 for a procedure, so that
  // a position can be matched with an argument's place in the call.
  for (uns32 r = 1; r < rows; r++) {
    if (position[r] != position[r - 1] + 1) {
      return Refuse(cursor, LEVEL_DEBUG, "The stored procedure call is too complex",
                    QOR_ERR_NOT_CAPABLE);
    }
  }
  unsigned in = 0, out = 0, inout = 0;
  // Counts marked arguments only; literals in the call need no binding. Marker 0 finds a row only
  // when a function was described.
  for (int argument : markers) {
    for (uns32 r = 0; r < rows; r++) {
      if (position[r] != argument) continue;
      if (mode[r] == 0) in++;
      else if (mode[r] == 1) out++;
      else inout++;
    }
  }
  // A procedure has no row for position 0, so its return marker is counted by hand.
  if (has_return && !is_function) out++;

  std::string call = text;
  if (arguments == 0) call = call.substr(0, name_end);
  std::string prefix, body = call;
  if (is_function && !has_return) {
    // PL/SQL does not let a function call stand as a statement, so its value is assigned to a
    // placeholder of our own: "next_id(:1)" becomes ":retval := next_id(:1)".
    prefix = ":retval := ";
  } else if (has_return && !is_function) {
    // A procedure gives no value to assign, so the marker and the assignment are cut from the
    // text.
    body = call.substr(static_cast<size_t>(name_start - text));
  }
  std::string block = "begin\n" + prefix + body + ";\nend;";
  if (oparse(&cursor->cda, block.c_str(), -1, 0, 1) != 0) {
    SetErrorMsg(&cursor->head.errors, &connection->lda, OraAreaError(&cursor->cda));
    return 68;
  }
  unsigned count = in + out + inout;
  // Room for every marker even when one names no argument, so no description lies past the array.
  unsigned room = count > markers.size() ? count : static_cast<unsigned>(markers.size());
  if (room != 0) {
    cursor->param_descs = AllocColdesc(static_cast<int>(room));
    if (cursor->param_descs == nullptr) return QOR_ERR_NO_MEMORY;
  }
  // Holds the matched markers, not the room allocated, because later loops walk the descriptions
  // up to this count.
  cursor->param_count = static_cast<uns16>(count);
  // Description j belongs to marker j, and ExecuteProcCall binds it as number j + 1.
  for (size_t j = 0; j < markers.size(); j++) {
    for (uns32 r = 0; r < rows; r++) {
      if (position[r] != markers[j]) continue;
      BuildColdesc(&cursor->param_descs[j], position[r], mode[r], data_type[r],
                   static_cast<uns32>(static_cast<uns16>(precision[r])),
                   static_cast<uns16>(scale[r]), data_size[r]);
    }
  }
  // No described row filled this entry. The state flag tells ExecuteProcCall to leave it unbound,
  // since its marker is no longer in the block.
  if (has_return && !is_function) {
    BuildColdesc(&cursor->param_descs[0], 0, 1, 96, 0, 0, 0);
    cursor->head.state |= ORA_PROC_RETURN_ON_PROCEDURE;
  } else if (is_function && !has_return) {
    cursor->head.state |= ORA_PROC_FUNCTION_NO_RETURN;
  }
  // From here on these request fields hold the IN, OUT and IN OUT counts, which ExecuteProcCall
  // and MergeDataSets read back.
  request->param_markers = static_cast<uns16>(in);
  request->select_items = static_cast<uns16>(out);
  request->reserved = static_cast<uns16>(inout);
  return QOR_OK;
}

// The name field serves as a direction tag: "*I" for input, "*O" for output and "*B" for both.
static bool Named(const Coldesc &d, const char *name) { return strcmp(d.name, name) == 0; }

// Builds one set of OUT and IN OUT columns in marker order. OUT columns are moved from output,
// while IN OUT columns are copied from params, which the cursor keeps. For tags *I, *O, *B the
// result is output column 0 followed by params column 1.
int MergeDataSets(OraCursor *cursor, Dataset *params, Dataset *output, Dataset **merged_out) {
  *merged_out = nullptr;
  unsigned columns = cursor->head.request.select_items + cursor->head.request.reserved;
  auto *merged = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  if (merged == nullptr || Dataset_Init(merged, columns) != 0) {
    free(merged);
    return QOR_ERR_NO_MEMORY;
  }
  merged->columns_in_use = static_cast<uns16>(columns);
  merged->rows_allocated = output->rows_allocated;
  merged->rows_in_use = output->rows_in_use;
  unsigned o = 0, p = 0, m = 0;
  for (unsigned d = 0; d < cursor->param_count && m < columns; d++) {
    const Coldesc &desc = cursor->param_descs[d];
    if (Named(desc, "*O")) {
      if (o < output->columns_in_use) {
        merged->columns[m++] = output->columns[o];
        // The buffers now belong to merged; clearing the old column keeps the later release of
        // output from freeing them too.
        memset(&output->columns[o], 0, sizeof(Coldata));
      }
      o++;
    } else if (Named(desc, "*B")) {
      if (params == nullptr || p >= params->columns_in_use) break;
      const Coldata &source = params->columns[p];
      const unsigned char *dates =
          p < cursor->date_buffer_count ? cursor->date_buffers[p] : nullptr;
      Coldata &target = merged->columns[m];
      // A date argument was bound from the cursor's 7-byte buffer: that is where the
      // database wrote the value back.
      target.ctype = dates != nullptr ? QOR_C_TIMESTAMP : source.ctype;
      // Room for a full timestamp cell, because ExecuteProcCall later expands the 7 bytes in
      // place.
      target.element_length =
          dates != nullptr ? CType_ElementLength(QOR_C_TIMESTAMP, 16) : source.element_length;
      if (Coldata_Init(&target, merged->rows_allocated) != 0) {
        Dataset_Done(merged);
        free(merged);
        return QOR_ERR_NO_MEMORY;
      }
      for (unsigned r = 0; r < merged->rows_in_use && r < params->rows_in_use; r++) {
        target.indicators[r] = source.indicators[r];
        if (dates != nullptr) {
          memcpy(Dataset_Cell(&target, r), dates + 7 * r, 7);
        } else if (CType_IsLong(source.ctype)) {
          LongValue value;
          memcpy(&value, Dataset_Cell(&source, r), sizeof value);
          // A long cell holds a pointer, so a plain copy would leave two sets owning one buffer.
          // The length is kept even when the data is null.
          LongValue copy = {value.length, nullptr};
          if (value.data != nullptr) {
            copy.data = static_cast<unsigned char *>(malloc(value.length + 1));
            if (copy.data == nullptr) {
              Dataset_Done(merged);
              free(merged);
              return QOR_ERR_NO_MEMORY;
            }
            memcpy(copy.data, value.data, value.length);
            copy.data[value.length] = 0;
          }
          memcpy(Dataset_Cell(&target, r), &copy, sizeof copy);
        } else {
          memcpy(Dataset_Cell(&target, r), Dataset_Cell(&source, r), source.element_length);
        }
      }
      m++;
      p++;
    } else {
      // An IN argument uses up a params column but adds nothing to the result.
      p++;
    }
  }
  *merged_out = merged;
  return QOR_OK;
}

// Clears the caller's pointer, so releasing the same set again does nothing.
static void ReleaseSet(Dataset **set) {
  if (*set == nullptr) return;
  Dataset_Done(*set);
  free(*set);
  *set = nullptr;
}

static int QueueFailure(OraCursor *cursor) {
  SetErrorMsg(&cursor->head.errors, &cursor->connection->lda, OraAreaError(&cursor->cda));
  return 68;
}

// Runs the block parsed by PrepareProcCall: binds inputs, a discarded function value and outputs,
// executes, and leaves the results in pending_output. It can be repeated with new parameter values
// without another prepare.
int ExecuteProcCall(OraCursor *cursor) {
  Request *request = &cursor->head.request;
  OraConnection *connection = cursor->connection;
  unsigned in = request->param_markers, out = request->select_items, inout = request->reserved;
  unsigned rows = 1;
  if (in + inout != 0) {
    if (cursor->params == nullptr || cursor->params->columns_in_use != in + inout) {
      logit(LEVEL_WARNING, LOG_HERE, "execute without prior parameters set");
      return 48;
    }
    rows = cursor->params->rows_in_use;
    unsigned next = 0;
    for (unsigned c = 0; c < cursor->params->columns_in_use; c++) {
      // Pairs each params column with the next description that takes input. With tags *I, *O, *B,
      // column 0 binds as number 1 and column 1 as number 3.
      while (next < cursor->param_count && !Named(cursor->param_descs[next], "*I") &&
             !Named(cursor->param_descs[next], "*B")) {
        next++;
      }
      if (next >= cursor->param_count) return 48;
      void *value = nullptr;
      sgn32 length = 0;
      sgn16 type = 0;
      int code = ParamDetail(cursor, c, &value, &length, &type);
      if (code != 0) return code;
      if (obndrn(&cursor->cda, static_cast<int>(next + 1), value, length, type, 0,
                 cursor->params->columns[c].indicators, nullptr, 0, 0) != 0) {
        return QueueFailure(cursor);
      }
      next++;
    }
  }
  if ((cursor->head.state & ORA_PROC_FUNCTION_NO_RETURN) != 0) {
    // The discarded value needs room for any value the function may give.
    free(cursor->retval_area);
    free(cursor->retval_indicators);
    // At least one row is requested, because calloc may return null for a size of zero and that
    // would look like a lack of memory.
    cursor->retval_area = static_cast<unsigned char *>(calloc(rows ? rows : 1, ORA_RETVAL_SIZE));
    cursor->retval_indicators = static_cast<sgn16 *>(calloc(rows ? rows : 1, sizeof(sgn16)));
    if (cursor->retval_area == nullptr || cursor->retval_indicators == nullptr) {
      return QOR_ERR_NO_MEMORY;
    }
    if (obndrv(&cursor->cda, ":retval", -1, cursor->retval_area, ORA_RETVAL_SIZE, 96, 0,
               cursor->retval_indicators, nullptr, 0, 0) != 0) {
      return QueueFailure(cursor);
    }
  }
  Dataset *output = nullptr;
  if (out + inout != 0) {
    ReleaseSet(&cursor->pending_output);
    std::vector<Coldesc> outs;
    std::vector<unsigned> numbers;
    for (unsigned d = 0; d < cursor->param_count; d++) {
      if (Named(cursor->param_descs[d], "*O")) {
        outs.push_back(cursor->param_descs[d]);
        numbers.push_back(d);
      }
    }
    // Made even when there are IN OUT arguments alone, since MergeDataSets takes its row counts
    // from it.
    output = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    if (output == nullptr) return QOR_ERR_NO_MEMORY;
    if (AllocDataset(outs.data(), static_cast<unsigned>(outs.size()), rows, output) != 0) {
      ReleaseSet(&output);
      return QOR_ERR_NO_MEMORY;
    }
    for (unsigned k = 0; k < outs.size(); k++) {
      // This marker was cut from the block, so binding its number would hit another argument or
      // none.
      if (numbers[k] == 0 && (cursor->head.state & ORA_PROC_RETURN_ON_PROCEDURE) != 0) continue;
      Coldata *column = &output->columns[k];
      if (obndrn(&cursor->cda, static_cast<int>(numbers[k] + 1), column->data,
                 static_cast<int>(column->element_length),
                 CtypeToDbType(column->ctype, 0, connection->param_arrays), 0, column->indicators,
                 nullptr, 0, 0) != 0) {
        ReleaseSet(&output);
        return QueueFailure(cursor);
      }
    }
  }
  int rc = (request->flags & ORA_STMT_PARAMS) != 0 && rows >= 2
               ? oexn(&cursor->cda, static_cast<int>(rows), 0)
               : oexec(&cursor->cda);
  // Stored before the result is checked, so a failed call updates the count too.
  cursor->rows_processed = cursor->cda.rows;
  if (rc != 0) {
    ReleaseSet(&output);
    return QueueFailure(cursor);
  }
  cursor->head.state |= ORA_EXECUTED;
  if (output == nullptr) return QOR_OK;
  output->rows_in_use = static_cast<uns16>(rows);
  Dataset *held = output;
  if (inout != 0) {
    Dataset *merged = nullptr;
    int code = MergeDataSets(cursor, cursor->params, output, &merged);
    // Right after a merge as after a failed one: columns already moved were cleared in output.
    ReleaseSet(&output);
    if (code != 0) return code;
    held = merged;
  }
  for (unsigned c = 0; c < held->columns_in_use; c++) {
    Coldata *column = &held->columns[c];
    for (unsigned r = 0; r < held->rows_in_use; r++) {
      // Oracle uses a positive indicator for a truncated value, so 50 becomes 0, not null, and
      // negative values all become -1.
      column->indicators[r] = column->indicators[r] < 0 ? -1 : 0;
      if (column->ctype == QOR_C_TIMESTAMP && column->indicators[r] == 0) {
        unsigned char date[7];
        // Copied out first because the timestamp is written over the same cell.
        memcpy(date, Dataset_Cell(column, r), 7);
        TimestampCell stamp;
        OradateToTimestamp(&stamp, date);
        memcpy(Dataset_Cell(column, r), &stamp, sizeof stamp);
      }
    }
  }
  // The cursor owns the set from here; the next call with outputs releases it.
  cursor->pending_output = held;
  return QOR_OK;
}

}  // extern "C"
