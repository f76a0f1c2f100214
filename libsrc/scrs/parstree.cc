// Parse tree nodes, iterative walks, bottom-up regeneration through SQL templates, and alist.
#include "scrs/parstree.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "odc/sqltemplate.h"
#include "util/pool.h"

// ---------------------------------------------------------------- nodes

ParseNode *pt_leaf(int kind, const char *text) {
  // Zeroed memory leaves the links and the template null and child_count 0, and it is the zero
  // count that makes ptn_Expand treat the node as a leaf.
  ParseNode *node = static_cast<ParseNode *>(calloc(1, sizeof(ParseNode)));
  if (node == nullptr) return nullptr;
  node->kind = kind;
  // A null text becomes an empty copy, so Reduce can hand any child's text to the template builder
  // without a check.
  node->text = strdup(text != nullptr ? text : "");
  if (node->text == nullptr) {
    free(node);
    return nullptr;
  }
  return node;
}

ParseNode *pt_node_array(int kind, const char *tmpl, int count, ParseNode **children) {
  ParseNode *node = pt_leaf(kind, "");
  if (node == nullptr) return nullptr;
  node->tmpl = strdup(tmpl != nullptr ? tmpl : "");
  if (node->tmpl == nullptr) {
    free(node->text);
    free(node);
    return nullptr;
  }
  node->child_count = count;
  // link names the slot to fill next: first the parent's first_child, then the next_sibling of the
  // child just linked. The last child's next_sibling is never written, so it must already be null.
  ParseNode **link = &node->first_child;
  for (int i = 0; i < count; ++i) {
    *link = children[i];
    link = &children[i]->next_sibling;
  }
  return node;
}

ParseNode *pt_node(int kind, const char *tmpl, int count, ...) {
  std::vector<ParseNode *> children(static_cast<size_t>(count > 0 ? count : 0));
  va_list args;
  va_start(args, count);
  for (int i = 0; i < count; ++i) children[static_cast<size_t>(i)] = va_arg(args, ParseNode *);
  va_end(args);
  return pt_node_array(kind, tmpl, count, children.data());
}

ParseNode *pt_unary(int kind, const char *tmpl, ParseNode *child) { return pt_node(kind, tmpl, 1, child); }

// Leaves the node itself allocated, which lets it serve as the release argument of tr_close, where
// the node is freed right after the call.
void pt_nodeDestroy(ParseNode *node) {
  if (node == nullptr) return;
  free(node->text);
  free(node->tmpl);
  node->text = nullptr;
  node->tmpl = nullptr;
}

// ---------------------------------------------------------------- walks

void tr_close(ParseNode **node, void (*release)(ParseNode *)) {
  if (node == nullptr || *node == nullptr) return;
  std::vector<ParseNode *> pending{*node};
  while (!pending.empty()) {
    ParseNode *n = pending.back();
    pending.pop_back();
    // Both links are saved before the node is freed, as they cannot be read afterwards. Starting
    // from a first_child therefore releases a whole list of children.
    if (n->first_child != nullptr) pending.push_back(n->first_child);
    if (n->next_sibling != nullptr) pending.push_back(n->next_sibling);
    if (release != nullptr) release(n);
    free(n);
  }
  *node = nullptr;
}

void tr_preorder(ParseNode *node, tr_visit visit, void *a, void *b) {
  // Each entry is the next sibling to take up once the chain below the current node is done.
  std::vector<ParseNode *> resume{node};
  while (!resume.empty()) {
    ParseNode *n = resume.back();
    resume.pop_back();
    while (n != nullptr) {
      // The break drops only the chain being followed; siblings of ancestors already in resume are
      // still visited. A visitor that wants to end the whole walk has to keep answering 0.
      if (visit(n, a, b) == 0) break;
      if (n->first_child != nullptr) {
        // The sibling waits while the children are walked. For a root with children A and B, where
        // A has a child C, B is saved at A and taken up after C.
        if (n->next_sibling != nullptr) resume.push_back(n->next_sibling);
        n = n->first_child;
      } else {
        n = n->next_sibling;
      }
    }
  }
}

int ptn_FindFirst(ParseNode *node, void *kind, void *result) {
  ParseNode **found = static_cast<ParseNode **>(result);
  // Once a node is found, this answers 0 on each remaining visit, so later matches cannot replace
  // the first one.
  if (node == nullptr || found == nullptr || *found != nullptr) return 0;
  if (node->kind != static_cast<int>(reinterpret_cast<intptr_t>(kind))) return 1;
  *found = node;
  return 0;
}

int ptn_FindAll(ParseNode *node, void *kind, void *list) {
  if (node == nullptr || list == nullptr) return 0;
  if (node->kind != static_cast<int>(reinterpret_cast<intptr_t>(kind))) return 1;
  // The address of the local pointer is passed because the list stores the pointer itself. The 1
  // from a successful add lets the walk go on below the match, so nested nodes of the same kind
  // are collected too.
  return alist_Add(static_cast<alist *>(list), &node);
}

ParseNode *pt_find_first(ParseNode *start, int kind) {
  ParseNode *found = nullptr;
  tr_preorder(start, ptn_FindFirst, reinterpret_cast<void *>(static_cast<intptr_t>(kind)), &found);
  return found;
}

// ---------------------------------------------------------------- stacks

pt_stack *stack_alloc(int capacity) {
  if (capacity <= 0) return nullptr;
  pt_stack *stack = static_cast<pt_stack *>(calloc(1, sizeof(pt_stack)));
  if (stack == nullptr) return nullptr;
  stack->items = static_cast<ParseNode **>(calloc(static_cast<size_t>(capacity), sizeof(ParseNode *)));
  if (stack->items == nullptr) {
    free(stack);
    return nullptr;
  }
  stack->capacity = capacity;
  // The zero left by calloc would mean one stored item; -1 makes the first push land in slot 0.
  stack->top_index = -1;
  return stack;
}

void stack_dispose(pt_stack *stack) {
  if (stack == nullptr) return;
  free(stack->items);
  free(stack);
}

int stack_is_empty(const pt_stack *stack) { return stack->top_index < 0; }
int stack_is_full(const pt_stack *stack) { return stack->top_index >= stack->capacity - 1; }

int stack_push(ParseNode *item, pt_stack *stack) {
  if (stack_is_full(stack)) return 1;
  stack->items[++stack->top_index] = item;
  return 0;
}

ParseNode *top(const pt_stack *stack) { return stack_is_empty(stack) ? nullptr : stack->items[stack->top_index]; }

ParseNode *stack_pop(pt_stack *stack) {
  if (stack_is_empty(stack)) return nullptr;
  return stack->items[stack->top_index--];
}

// ---------------------------------------------------------------- expansion

namespace {

// An inner node sits on both stacks while its children are pending. The operand stack also holds
// finished nodes waiting for their parent.
struct Expansion {
  pt_stack *operands;
  pt_stack *operators;
  bool overflow;
};

// Replaces parent's text with its template expanded over its children, whose nodes are the top
// child_count entries of the operand stack, and leaves parent on the operand stack instead.
void Reduce(Expansion *e, ParseNode *parent) {
  int count = parent->child_count;
  std::vector<char *> args(static_cast<size_t>(count));
  // The last child is on top, so the arguments are filled from the end. Their texts stay owned by
  // the child nodes.
  for (int i = count - 1; i >= 0; --i) args[static_cast<size_t>(i)] = stack_pop(e->operands)->text;
  // This removes the parent's own entry, which ptn_Expand pushed before the children. The parent
  // is pushed again below, now as a finished operand, into space these pops have freed.
  stack_pop(e->operands);
  mpl_pool pool;
  mpl_init(&pool);
  BuildSQLDynamic(&pool, parent->tmpl != nullptr ? parent->tmpl : "", args.data(), count);
  char *result = static_cast<char *>(mpl_finish(&pool));
  // The result lives in the pool, so it is copied before the pool is destroyed.
  char *copy = strdup(result);
  mpl_destroy(&pool);
  if (copy != nullptr) {
    free(parent->text);
    parent->text = copy;
  }
  stack_push(parent, e->operands);
  stack_pop(e->operators);
}

int ptn_Expand(ParseNode *node, void *a, void *) {
  Expansion *e = static_cast<Expansion *>(a);
  if (e->overflow) return 0;
  // Read before node is pushed, since an inner node would otherwise find itself as its parent.
  ParseNode *parent = top(e->operators);
  if (stack_push(node, e->operands) != 0) {
    e->overflow = true;
    return 0;
  }
  if (node->child_count > 0) {
    if (stack_push(node, e->operators) != 0) {
      e->overflow = true;
      return 0;
    }
    // Starting again from zero lets a tree be expanded repeatedly, for instance after one of its
    // nodes was edited.
    node->expanded_count = 0;
    return 1;
  }
  if (parent == nullptr) return 1;
  parent->expanded_count++;
  // A reduced parent counts as a finished child of the next operator, so one leaf can complete
  // several levels. In "( 1 + x ) AND y", x completes the sum and raises the root's count to 1; y
  // then completes the root.
  while (parent != nullptr && parent->expanded_count >= parent->child_count) {
    Reduce(e, parent);
    parent = top(e->operators);
    if (parent != nullptr) parent->expanded_count++;
  }
  return 1;
}

}  // namespace

int pt_Expand(ParseNode *root) {
  if (root == nullptr) return 0;
  // Width uses up the operand stack as well as depth: a node with n leaf children needs n + 1
  // entries before it is reduced.
  Expansion e{stack_alloc(PT_STACK_SIZE), stack_alloc(PT_STACK_SIZE), false};
  int ok = e.operands != nullptr && e.operators != nullptr;
  if (ok) {
    tr_preorder(root, ptn_Expand, &e, nullptr);
    ok = !e.overflow;
  }
  stack_dispose(e.operands);
  stack_dispose(e.operators);
  return ok;
}

// ---------------------------------------------------------------- alist

alist *alist_Alloc(u32 element_size) {
  if (element_size == 0) return nullptr;
  alist *list = static_cast<alist *>(calloc(1, sizeof(alist)));
  if (list == nullptr) return nullptr;
  list->data = calloc(10, element_size);
  if (list->data == nullptr) {
    free(list);
    return nullptr;
  }
  list->capacity = 10;
  list->element_size = element_size;
  return list;
}

int alist_Grow(alist *list) {
  if (list == nullptr || list->data == nullptr) return 0;
  // Checked first because the 32-bit sum below would wrap to a small capacity.
  if (list->capacity > UINT32_MAX - 10) return 0;
  u32 capacity = list->capacity + 10;
  // Fresh zeroed storage keeps the unused slots zero, and a failed allocation leaves the old array
  // in place.
  void *data = calloc(capacity, list->element_size);
  if (data == nullptr) return 0;
  memcpy(data, list->data, static_cast<size_t>(list->count) * list->element_size);
  free(list->data);
  list->data = data;
  list->capacity = capacity;
  return 1;
}

int alist_Add(alist *list, const void *element) {
  if (list == nullptr || element == nullptr) return 0;
  // Growth frees the old storage before the copy below, so element must not point into this list.
  // The eleventh add is the first to grow it, from 10 to 20.
  if (list->count >= list->capacity && !alist_Grow(list)) return 0;
  memcpy(alist_At(list, list->count), element, list->element_size);
  list->count++;
  return 1;
}

void alist_Dealloc(alist **list, void (*release)(void *)) {
  if (list == nullptr || *list == nullptr) return;
  alist *l = *list;
  if (release != nullptr && l->count > 0) {
    // release receives the element's address inside the storage, so for a list of pointers it gets
    // a pointer to the pointer.
    for (u32 i = 0; i < l->count; ++i) release(alist_At(l, i));
  }
  free(l->data);
  free(l);
  *list = nullptr;
}
