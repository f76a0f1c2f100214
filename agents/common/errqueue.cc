// The error queue of driver objects: messages from the shared error table or from the database,
// and their hand-out to the client as formatted texts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "agents/common/agent_common.h"

extern "C" {

// Keeps a driver object's errors as a linked list of heap messages and turns them into texts for
// the client. SetQORErrorMsg builds a message from the shared table and appends it, while database
// texts go through ErrMsgCreateText and QErrorMsg. Once appended, a message belongs to the queue,
// and FlushErrorMsgQ frees it. AC_ErrInfo builds all texts before it flushes, so a failed
// allocation loses no message.
void QErrorMsg(ErrorMsgQ *queue, ErrorMsg *message) {
  if (queue == nullptr || message == nullptr) return;
  message->next = nullptr;
  ErrorMsg **tail = &queue->first;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = message;
}

ErrorMsg *ErrMsgCreateText(const char *text, sgn32 native_error, const char *sqlstate) {
  auto *message = static_cast<ErrorMsg *>(calloc(1, sizeof(ErrorMsg)));
  if (message == nullptr) return nullptr;
  message->native_error = native_error;
  if (text != nullptr) {
    strncpy(message->text, text, sizeof message->text - 1);
    message->text[sizeof message->text - 1] = 0;
  }
  message->sqlstate = sqlstate;
  return message;
}

ErrorMsg *ErrMsgCreate(int code) {
  const ErrMsgRow *row = QOR_ErrorRow(code);
  // 0 is the success code, so it gets the general row just as a code without a row does.
  if (row == nullptr || code == 0) row = QOR_ErrorRow(QOR_ERR_GENERAL);
  return ErrMsgCreateText(row->text, 0, row->sqlstate);
}

void FlushErrorMsgQ(ErrorMsgQ *queue) {
  if (queue == nullptr) return;
  ErrorMsg *message = queue->first;
  while (message != nullptr) {
    ErrorMsg *next = message->next;
    free(message);
    message = next;
  }
  queue->first = nullptr;
}

void SetQORErrorMsg(ErrorMsgQ *queue, int code) {
  if (queue == nullptr) return;
  if (!queue->keep) FlushErrorMsgQ(queue);
  // Out of memory, ErrMsgCreate gives NULL and QErrorMsg ignores it; without keep the queue is
  // then empty.
  QErrorMsg(queue, ErrMsgCreate(code));
}

errcode_t AC_ErrInfo(ErrorMsgQ *queue, const char *header, ErrInfo *out) {
  if (out == nullptr) return QOR_ERR_GENERAL;
  out->native_error = 0;
  out->count = 0;
  out->texts = nullptr;
  if (queue == nullptr || queue->first == nullptr) return QOR_OK;
  uns32 count = 0;
  for (ErrorMsg *m = queue->first; m != nullptr; m = m->next) count++;
  auto **texts = static_cast<char **>(calloc(count, sizeof(char *)));
  if (texts == nullptr) return QOR_ERR_NO_MEMORY;
  uns32 i = 0;
  for (ErrorMsg *m = queue->first; m != nullptr; m = m->next, i++) {
    // The entry stays NULL from calloc while i still advances, so later texts keep their places.
    if (m->text[0] == 0) continue;
    const char *state = m->sqlstate != nullptr ? m->sqlstate : "S1000";
    // The first pass only measures: "[Db]%s[SQLSTATE:%s]" with "first" and "S0002" gives 25, so 26
    // bytes are allocated.
    int n = snprintf(nullptr, 0, header, m->text, state);
    char *text = n >= 0 ? static_cast<char *>(malloc(static_cast<size_t>(n) + 1)) : nullptr;
    if (text == nullptr) {
      // Entries skipped for an empty text are NULL, which free accepts.
      for (uns32 k = 0; k < i; k++) free(texts[k]);
      free(texts);
      return QOR_ERR_NO_MEMORY;
    }
    snprintf(text, static_cast<size_t>(n) + 1, header, m->text, state);
    texts[i] = text;
  }
  out->native_error = queue->first->native_error;
  out->count = count;
  out->texts = texts;
  // This comes last because native_error is read from the first message above.
  FlushErrorMsgQ(queue);
  return QOR_OK;
}

}  // extern "C"
