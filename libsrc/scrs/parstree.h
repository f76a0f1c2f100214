// Parse tree of an analysed statement, its walks and searches, its regeneration, and a growable array.
#ifndef SCRS_PARSTREE_H
#define SCRS_PARSTREE_H

#include "qorport.h"

QOR_BEGIN_DECLS

// One node. A leaf has no children and no template; an inner node's text is its template
// expanded with its children's texts (empty until the first expansion).
typedef struct ParseNode {
  struct ParseNode *first_child;
  struct ParseNode *next_sibling;
  i32 kind;
  i32 child_count;
  i32 expanded_count;
  char *text;
  char *tmpl;
} ParseNode;

// A leaf with a copy of text; null when memory runs out.
ParseNode *pt_leaf(int kind, const char *text);
// An inner node with a copy of tmpl and count children (ParseNode *) linked in argument order.
// The children must have no sibling yet. Null when memory runs out (the children stay unlinked).
ParseNode *pt_node(int kind, const char *tmpl, int count, ...);
// As pt_node, with the children in an array.
ParseNode *pt_node_array(int kind, const char *tmpl, int count, ParseNode **children);
ParseNode *pt_unary(int kind, const char *tmpl, ParseNode *child);

// Releases the node's text and template and clears both fields.
void pt_nodeDestroy(ParseNode *node);
// Releases *node, its children and its later siblings (calling release on each, when given,
// before freeing it) and sets *node to null. Walks without recursion, so any depth is safe.
void tr_close(ParseNode **node, void (*release)(ParseNode *));
// Visits node and its later siblings; a visit answering 0 skips that node's children and its
// later siblings; otherwise the children are walked before the next sibling. No recursion.
typedef int (*tr_visit)(ParseNode *node, void *a, void *b);
void tr_preorder(ParseNode *node, tr_visit visit, void *a, void *b);

// Visitors for tr_preorder. a is the kind (cast from intptr_t), b the result.
// ptn_FindFirst stores the first node of the kind at *(ParseNode **)b, which starts null.
int ptn_FindFirst(ParseNode *node, void *kind, void *result);
// ptn_FindAll appends a pointer to every node of the kind to the alist of ParseNode * at b.
int ptn_FindAll(ParseNode *node, void *kind, void *list);
// Convenience: the first node of kind that a preorder walk from start meets, or null.
ParseNode *pt_find_first(ParseNode *start, int kind);

// Expands every inner node; 1 when done, 0 for a null root, when a stack cannot be allocated
// or when the tree needs more than a stack holds (texts then stay as they were).
int pt_Expand(ParseNode *root);

// Fixed-capacity stack of node pointers.
typedef struct pt_stack {
  int capacity;
  int top_index;  // -1 when empty
  ParseNode **items;
} pt_stack;

#define PT_STACK_SIZE 20000

pt_stack *stack_alloc(int capacity);
void stack_dispose(pt_stack *stack);
int stack_is_empty(const pt_stack *stack);
int stack_is_full(const pt_stack *stack);
// 0 when pushed, nonzero when the stack is full.
int stack_push(ParseNode *item, pt_stack *stack);
ParseNode *top(const pt_stack *stack);
ParseNode *stack_pop(pt_stack *stack);

// Growable array of fixed-size elements, stored contiguously in the order of addition.
typedef struct alist {
  u32 count;
  u32 capacity;
  void *data;
  u32 element_size;
} alist;

// Capacity 10, count 0; null for size 0 or when memory runs out.
alist *alist_Alloc(u32 element_size);
// 1 after growing the capacity by 10; 0 for a null list or storage or out of memory (unchanged).
int alist_Grow(alist *list);
// 1 after copying one element to the end; 0 for a null list or element or a failed growth.
int alist_Add(alist *list, const void *element);
// Calls release on each element's address (when given and the list is not empty), frees the
// list and sets *list to null.
void alist_Dealloc(alist **list, void (*release)(void *));
// Address of element i (no check).
static inline void *alist_At(const alist *list, u32 i) {
  return (char *)list->data + (size_t)i * list->element_size;
}

QOR_END_DECLS

#endif
