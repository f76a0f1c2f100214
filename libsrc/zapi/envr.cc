// Environment objects, the root list that starts and stops the library, and the message queues of
// all three kinds of object.
#include <stdlib.h>
#include <string.h>

#include "zapi/zapi_int.h"

extern "C" {

// Keeps every live environment on a list hanging from pRoot and ties the library's lifetime to it:
// allocating into an empty list calls InitZAPI, and freeing the last entry calls DoneZAPI. An
// environment moves from state 1 (allocated) to 2 (open) and back, and only an open one has its
// connections torn down by EnvrClose. The message queues of environments, connections and
// statements share one set of static helpers.
static s_root root_record;
s_root *pRoot = &root_record;

// ---- Message queues (first in, first out); out of memory drops the message ----

static void QueueAdd(MessageQueue **head, const char *text, sgn32 native) {
  // calloc leaves next null, so the node can end the list as it is.
  MessageQueue *node = static_cast<MessageQueue *>(calloc(1, sizeof *node));
  if (node == nullptr) return;
  node->text = strdup(text != nullptr ? text : "");
  if (node->text == nullptr) {
    free(node);
    return;
  }
  node->native_error = native;
  // Walking the address of each link lets an empty queue and a filled one be extended by the same
  // store.
  MessageQueue **tail = head;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
}

// Unlinks the oldest message and hands its text to the caller, who must free it; null means the
// queue is empty.
static char *QueueTake(MessageQueue **head, sgn32 *native) {
  MessageQueue *node = *head;
  if (node == nullptr) return nullptr;
  *head = node->next;
  if (native != nullptr) *native = node->native_error;
  char *text = node->text;
  free(node);
  return text;
}

static void QueueDrain(MessageQueue **head) {
  while (*head != nullptr) free(QueueTake(head, nullptr));
}

void EnvrAddMessage(EnvrObj *env, const char *text, sgn32 native) {
  QueueAdd(&env->messages, text, native);
}
char *EnvrGetMessage(EnvrObj *env, sgn32 *native) { return QueueTake(&env->messages, native); }
void ConnAddMessage(ConnObj *conn, const char *text, sgn32 native) {
  QueueAdd(&conn->messages, text, native);
}
char *ConnGetMessage(ConnObj *conn, sgn32 *native) { return QueueTake(&conn->messages, native); }
void StmtAddMessage(StmtObj *stmt, const char *text, sgn32 native) {
  QueueAdd(&stmt->messages, text, native);
}
char *StmtGetMessage(StmtObj *stmt, sgn32 *native) { return QueueTake(&stmt->messages, native); }
void ZapiDrainMessages(MessageQueue **head) { QueueDrain(head); }

// ---- Environment ----

EnvrObj *EnvrAlloc(void) {
  EnvrObj *env = static_cast<EnvrObj *>(calloc(1, sizeof *env));
  if (env == nullptr) return nullptr;
  if (pRoot->environments == nullptr) InitZAPI();
  env->tag = ENVR_TAG;
  env->next = pRoot->environments;
  pRoot->environments = env;
  env->error = 0;
  env->state = 1;
  env->serial = ++pRoot->environment_count;
  return env;
}

int EnvrOpen(EnvrObj *env) {
  if (env->state == 1) env->state = 2;
  return 0;
}

int EnvrClose(EnvrObj *env) {
  if (env->state != 2) return 0;
  // Each pass takes the list head again, so the loop ends only because closing and freeing a
  // connection removes it from this list.
  while (env->connections != nullptr) {
    ConnObj *conn = env->connections;
    ConnClose(conn);
    ConnFree(conn);
  }
  env->state = 1;
  return 0;
}

int EnvrFree(EnvrObj *env) {
  // Unlinking must come before the empty-list test below, which decides whether the library stops.
  for (EnvrObj **link = &pRoot->environments; *link != nullptr; link = &(*link)->next) {
    if (*link == env) {
      *link = env->next;
      break;
    }
  }
  QueueDrain(&env->messages);
  env->tag = DEAD_TAG;
  env->state = 0;
  HandleUnregister(&envrHandles, env->handle);
  free(env);
  if (pRoot->environments == nullptr) DoneZAPI();
  return 0;
}

// Clears the error of the previous call, so code that wants to read that error must validate the
// handle itself.
EnvrObj *EnvrFromHandle(ZAPI_HENV handle) {
  EnvrObj *env = static_cast<EnvrObj *>(HandleValidate(&envrHandles, handle));
  if (env == nullptr || env->tag != ENVR_TAG) return nullptr;
  env->error = 0;
  return env;
}

ZAPI_RETCODE _SQLAllocEnv(ZAPI_HENV *phenv) {
  if (phenv == nullptr) return SQL_ERROR;
  *phenv = 0;
  EnvrObj *env = EnvrAlloc();
  if (env == nullptr) return SQL_ERROR;
  EnvrOpen(env);
  // The handle is handed out only after registration succeeds; otherwise *phenv stays 0.
  if (env->state == 2 && HandleRegister(&envrHandles, &env->handle, env) == 0) {
    *phenv = env->handle;
    return SQL_SUCCESS;
  }
  Debug("SQLAllocEnv: EnvrOpen failed");
  EnvrFree(env);
  return SQL_ERROR;
}

ZAPI_RETCODE _SQLFreeEnv(EnvrObj *env) {
  EnvrClose(env);
  EnvrFree(env);
  return SQL_SUCCESS;
}

} // extern "C"
