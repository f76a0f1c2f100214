// Statement analysis over the SQL subset parser: kinds, flags, table lists and builder markers.
#include "scrs/st.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "scrs/scrslex.h"
#include "scrs/scrspars.h"
#include "share/errors.h"

namespace {

// The parts of a SELECT that the operations below work on.
struct SelectParts {
  // Borrowed pointers into the record's tree; they own nothing and go stale once their nodes are
  // closed.
  ParseNode *select = nullptr;
  ParseNode *query = nullptr;
  ParseNode *table_expression = nullptr;
  ParseNode *from_list = nullptr;
  // These option nodes have to be in the tree even when the statement lacks the clause; IsPresent
  // tells the two cases apart.
  ParseNode *where = nullptr;
  ParseNode *group_by = nullptr;
  ParseNode *with_union = nullptr;
};

// Looks at direct children alone, so a node of the same kind deeper down, such as the WHERE of a
// subquery, is not taken for the outer one.
ParseNode *Child(ParseNode *parent, int kind) {
  for (ParseNode *n = parent->first_child; n != nullptr; n = n->next_sibling) {
    if (n->kind == kind) return n;
  }
  return nullptr;
}

// Narrows from the first SELECT to its query specification and table expression, then picks the
// clauses as direct children. On false, parts may be half filled.
bool Locate(const SqlAnalysis *record, SelectParts *parts) {
  if (record == nullptr || record->tree == nullptr) return false;
  parts->select = pt_find_first(record->tree, PT_SELECT_STATEMENT);
  if (parts->select == nullptr) return false;
  parts->query = pt_find_first(parts->select, PT_QUERY_SPEC);
  if (parts->query == nullptr) return false;
  parts->table_expression = pt_find_first(parts->query, PT_TABLE_EXPRESSION);
  if (parts->table_expression == nullptr) return false;
  parts->from_list = Child(parts->table_expression, PT_TABLE_REF_LIST);
  parts->where = Child(parts->table_expression, PT_OPT_WHERE);
  parts->group_by = Child(parts->table_expression, PT_OPT_GROUP_BY);
  parts->with_union = Child(parts->table_expression, PT_OPT_UNION);
  return parts->from_list != nullptr && parts->where != nullptr && parts->group_by != nullptr &&
         parts->with_union != nullptr;
}

// MakeLeaf drops the template too, so an absent clause still counts as absent after it has been
// tagged.
bool IsPresent(const ParseNode *option) { return option->tmpl != nullptr; }

void SetFlag(SqlAnalysis *record, u16 flag, bool on) {
  record->flags = static_cast<u16>(on ? (record->flags | flag) : (record->flags & ~flag));
}

// Makes node a leaf whose text is text.
bool MakeLeaf(ParseNode *node, const char *text) {
  // The copy is made before anything is released, so running out of memory leaves the node as it
  // was.
  char *copy = strdup(text);
  if (copy == nullptr) return false;
  free(node->text);
  node->text = copy;
  free(node->tmpl);
  node->tmpl = nullptr;
  node->child_count = 0;
  tr_close(&node->first_child, pt_nodeDestroy);
  return true;
}

bool SetTemplate(ParseNode *node, const std::string &tmpl) {
  char *copy = strdup(tmpl.c_str());
  if (copy == nullptr) return false;
  free(node->tmpl);
  node->tmpl = copy;
  return true;
}

int Reexpand(SqlAnalysis *record) { return pt_Expand(record->tree) ? 0 : QOR_ERR_GENERAL; }

}  // namespace

// Needed before the first analysis, because SCR_AnalyseSQL starts by freeing whatever the record's
// pointers hold.
void SCR_Init(SqlAnalysis *record) {
  if (record == nullptr) return;
  record->statement = nullptr;
  record->parsed_text = nullptr;
  record->error_message = nullptr;
  record->tree = nullptr;
  record->kind = -1;
  record->flags = 0;
  record->tagged = nullptr;
}

// Leaves the record as SCR_Init does, so it can be used again or destroyed twice. st_free takes no
// record: it clears scanner state that records share.
void SCR_Destroy(SqlAnalysis *record) {
  if (record == nullptr) return;
  free(record->statement);
  free(record->parsed_text);
  free(record->error_message);
  record->statement = nullptr;
  record->parsed_text = nullptr;
  record->error_message = nullptr;
  tr_close(&record->tree, pt_nodeDestroy);
  record->flags = 0;
  record->kind = -1;
  record->tagged = nullptr;
  st_free();
}

int SCR_AnalyseSQL(SqlAnalysis *record, const char *text) {
  if (record == nullptr || text == nullptr) return QOR_ERR_GENERAL;
  while (*text != '\0' && strchr(" \t\n\v\f\r", *text) != nullptr) ++text;
  // The old strings are freed before text is copied, so text must not point into this record.
  SCR_Destroy(record);
  record->statement = strdup(text);
  if (record->statement == nullptr) return QOR_ERR_NO_MEMORY;
  // From here on a failed parse leaves kind 0; -1 is for a record that holds no analysis.
  record->kind = 0;

  g_yyin = record->statement;
  g_yyin_ptr = record->statement;
  g_yyin_end = record->statement + strlen(record->statement);
  scsql_restart();
  start_save();
  scsql_clear_error();
  g_pstr = nullptr;

  int parsed = scsql_parse();
  scsql_restart();
  // Ownership of the tree and both strings passes from the parser's globals to the record.
  // Clearing the globals keeps the next analysis from touching what this record still holds.
  record->tree = g_pstr;
  record->parsed_text = g_yyParsed;
  record->error_message = g_yyErrMsg;
  g_pstr = nullptr;
  g_yyParsed = nullptr;
  g_yyErrMsg = nullptr;
  if (parsed != 0) {
    tr_close(&record->tree, pt_nodeDestroy);
    return SCR_ERR_SYNTAX;
  }
  record->kind = record->tree != nullptr ? record->tree->kind : 0;
  if (!pt_Expand(record->tree)) {
    // Too deep to write out again: treated like a statement outside the subset.
    tr_close(&record->tree, pt_nodeDestroy);
    record->kind = 0;
    free(record->error_message);
    record->error_message = strdup("Statement too complex");
    return SCR_ERR_SYNTAX;
  }
  // Other statements keep flags at 0, as SCR_Destroy left them. For a SELECT the steps run until
  // one fails, and the tree stays in the record even then.
  if (record->kind != PT_SELECT_STATEMENT) return 0;
  int result = SCR_FlagOrderByClause(record, nullptr);
  if (result == 0) result = SCR_FlagGroupByClause(record);
  if (result == 0) result = SCR_FlagUnionClause(record);
  if (result == 0) result = SCR_FlagJoin(record);
  return result;
}

// Searches from the SELECT itself, since ORDER BY is not among the parts Locate collects. The node
// handed out is borrowed and is set only on success.
int SCR_FlagOrderByClause(SqlAnalysis *record, ParseNode **order_by_option) {
  if (record == nullptr || record->tree == nullptr) return QOR_ERR_GENERAL;
  ParseNode *select = pt_find_first(record->tree, PT_SELECT_STATEMENT);
  ParseNode *option = select != nullptr ? pt_find_first(select, PT_OPT_ORDER_BY) : nullptr;
  if (option == nullptr) return QOR_ERR_GENERAL;
  SetFlag(record, SCR_FLAG_ORDER_BY, IsPresent(option));
  if (order_by_option != nullptr) *order_by_option = option;
  return 0;
}

int SCR_FlagGroupByClause(SqlAnalysis *record) {
  SelectParts parts;
  if (!Locate(record, &parts)) return QOR_ERR_GENERAL;
  SetFlag(record, SCR_FLAG_GROUP_BY, IsPresent(parts.group_by));
  return 0;
}

int SCR_FlagUnionClause(SqlAnalysis *record) {
  SelectParts parts;
  if (!Locate(record, &parts)) return QOR_ERR_GENERAL;
  SetFlag(record, SCR_FLAG_UNION, IsPresent(parts.with_union));
  return 0;
}

int SCR_FlagJoin(SqlAnalysis *record) {
  if (record == nullptr) return QOR_ERR_GENERAL;
  alist *tables = alist_Alloc(sizeof(TableDesc));
  if (tables == nullptr) return QOR_ERR_NO_MEMORY;
  // The list is built just to be counted. One table outside and one inside a subquery give 2 and
  // set the flag.
  int result = SCR_TablesGet(record, tables);
  SetFlag(record, SCR_FLAG_JOIN, tables->count >= 2);
  alist_Dealloc(&tables, TableDescDestroy);
  return result;
}

int SCR_TablesGet(SqlAnalysis *record, alist *list) {
  SelectParts parts;
  if (!Locate(record, &parts) || list == nullptr) return QOR_ERR_GENERAL;
  alist *references = alist_Alloc(sizeof(ParseNode *));
  if (references == nullptr) return QOR_ERR_NO_MEMORY;
  // The walk goes on from the FROM list to the clauses beside it, which is how tables of
  // subqueries in WHERE and of UNION branches are found. The wanted kind travels inside the
  // pointer argument.
  tr_preorder(parts.from_list, ptn_FindAll, reinterpret_cast<void *>(static_cast<intptr_t>(PT_TABLE_REF)),
              references);
  int result = references->count == 0 ? QOR_ERR_GENERAL : 0;
  for (u32 i = 0; i < references->count && result == 0; ++i) {
    ParseNode *reference = *static_cast<ParseNode **>(alist_At(references, i));
    // Both searches start below the reference, so they stay inside it.
    ParseNode *correlation = pt_find_first(reference->first_child, PT_CORRELATION_NAME);
    ParseNode *table_name = pt_find_first(reference->first_child, PT_TABLE_NAME);
    if (table_name == nullptr) {
      result = QOR_ERR_GENERAL;
      break;
    }
    std::string name = table_name->text;
    // Splits at the first dot: "q.s.t" gives owner "q" and name "s.t", while "t@q" has no dot and
    // stays whole as the name.
    size_t dot = name.find('.');
    TableDesc desc;
    desc.qualifier = strdup("");
    desc.owner = strdup(dot == std::string::npos ? "" : name.substr(0, dot).c_str());
    desc.name = strdup(dot == std::string::npos ? name.c_str() : name.substr(dot + 1).c_str());
    desc.correlation = strdup(correlation != nullptr ? correlation->text : "");
    // Once added, the strings belong to list; otherwise they are released here. Entries added
    // before a failure remain in list for the caller to release.
    if (desc.qualifier == nullptr || desc.owner == nullptr || desc.name == nullptr ||
        desc.correlation == nullptr || !alist_Add(list, &desc)) {
      TableDescDestroy(&desc);
      result = QOR_ERR_NO_MEMORY;
    }
  }
  alist_Dealloc(&references, nullptr);
  return result;
}

int SCR_TagSelectList(SqlAnalysis *record) {
  SelectParts parts;
  if (!Locate(record, &parts)) return QOR_ERR_GENERAL;
  ParseNode *list = pt_find_first(parts.query, PT_SELECT_LIST);
  if (list == nullptr) return QOR_ERR_GENERAL;
  // The statement's own list is gone from the tree after this; DISTINCT lies outside it and stays.
  if (!MakeLeaf(list, SCR_MARKER)) return QOR_ERR_NO_MEMORY;
  record->tagged = list;
  return Reexpand(record);
}

int SCR_TagWhereClause(SqlAnalysis *record) {
  SelectParts parts;
  if (!Locate(record, &parts)) return QOR_ERR_GENERAL;
  if (IsPresent(parts.where)) {
    // AND binds tighter than OR: without the parentheses, "x AND b = 1 OR c = 2" would accept rows
    // with c = 2 that fail x.
    SetFlag(record, SCR_FLAG_WHERE, true);
    ParseNode *clause = pt_find_first(parts.where, PT_WHERE_CLAUSE);
    if (clause == nullptr) return QOR_ERR_GENERAL;
    // The statement's own condition stays whole inside parentheses after the builder's text.
    if (!SetTemplate(clause, std::string("WHERE " SCR_MARKER " AND ( ") + "\xFF\x01\x01" + " )")) {
      return QOR_ERR_NO_MEMORY;
    }
    record->tagged = clause;
  } else {
    SetFlag(record, SCR_FLAG_WHERE, false);
    // With no WHERE in the statement the marker stands alone, so the inserted text has to bring
    // its own keyword; the cleared flag shows this to the caller.
    if (!MakeLeaf(parts.where, SCR_MARKER)) return QOR_ERR_NO_MEMORY;
    record->tagged = parts.where;
  }
  return Reexpand(record);
}

int SCR_TagOrderByClause(SqlAnalysis *record) {
  ParseNode *option = nullptr;
  int result = SCR_FlagOrderByClause(record, &option);
  if (result != 0) return result;
  if (IsPresent(option)) {
    // The marker goes after the existing sort items, so inserted text continues that list. Without
    // a clause it has to be a whole ORDER BY.
    ParseNode *clause = pt_find_first(option, PT_ORDER_BY_CLAUSE);
    if (clause == nullptr) return QOR_ERR_GENERAL;
    if (!SetTemplate(clause, std::string(clause->tmpl) + SCR_MARKER)) return QOR_ERR_NO_MEMORY;
    record->tagged = clause;
  } else if (!MakeLeaf(option, SCR_MARKER)) {
    return QOR_ERR_NO_MEMORY;
  } else {
    record->tagged = option;
  }
  return Reexpand(record);
}

int SCR_SpliceAtTag(SqlAnalysis *record, const char *text, char **out) {
  if (record == nullptr || record->tagged == nullptr || record->tree == nullptr || text == nullptr ||
      out == nullptr)
    return QOR_ERR_GENERAL;
  *out = nullptr;
  ParseNode *node = record->tagged;
  if (node->tmpl == nullptr) {
    // A leaf the tagger made: its whole text is the marker.
    if (node->text == nullptr || strcmp(node->text, SCR_MARKER) != 0) return QOR_ERR_GENERAL;
    char *copy = strdup(text);
    if (copy == nullptr) return QOR_ERR_NO_MEMORY;
    free(node->text);
    node->text = copy;
  } else {
    // The tagger appended the marker to the node's own template, which holds no statement text:
    // the new text becomes one more child, inserted there as an argument.
    std::string tmpl = node->tmpl;
    // The search has to run from the end. If an ORDER BY template ends in the reference FF 01 01,
    // adding the marker gives five 01 bytes in a row, and the last three are the marker; a search
    // from the front would cut into the reference.
    size_t at = tmpl.rfind(SCR_MARKER);
    if (at == std::string::npos || node->child_count >= 250) return QOR_ERR_GENERAL;
    ParseNode *leaf = pt_leaf(PT_OTHER_STATEMENT, text);
    if (leaf == nullptr) return QOR_ERR_NO_MEMORY;
    // The reference is three bytes: FF, 01 and the child's number counted from 1, so a node with
    // one child gets FF 01 02. The limit of 250 keeps that number in one byte and clear of FF.
    std::string mark = "\xFF\x01";
    mark += static_cast<char>(node->child_count + 1);
    tmpl.replace(at, 3, mark);
    if (!SetTemplate(node, tmpl)) {
      tr_close(&leaf, pt_nodeDestroy);
      return QOR_ERR_NO_MEMORY;
    }
    // The leaf must go last, because the reference just written expects it as child number
    // child_count + 1.
    ParseNode **link = &node->first_child;
    while (*link != nullptr) link = &(*link)->next_sibling;
    *link = leaf;
    node->child_count++;
  }
  record->tagged = nullptr;
  if (!pt_Expand(record->tree)) return QOR_ERR_GENERAL;
  *out = strdup(record->tree->text != nullptr ? record->tree->text : "");
  return *out != nullptr ? 0 : QOR_ERR_NO_MEMORY;
}

// Takes a void pointer to fit alist_Dealloc, and frees the strings but not the TableDesc itself,
// which lies in the list.
void TableDescDestroy(void *table) {
  TableDesc *desc = static_cast<TableDesc *>(table);
  if (desc == nullptr) return;
  free(desc->qualifier);
  free(desc->owner);
  free(desc->name);
  free(desc->correlation);
  desc->qualifier = desc->owner = desc->name = desc->correlation = nullptr;
}
