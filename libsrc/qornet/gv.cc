// Global settings: the table of numbered values, its loading from an INI file and typed reading.
#include "qornet/gv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "util/cfg.h"
#include "util/pool.h"

extern "C" {

// Holds every setting in one process-wide table and answers reads from it. gv_init fills
// loaded_text from the file, gv_get_value prefers that text to the default, converts it by the
// row's kind and then delivers it in the form asked for, and gv_done drops the loaded texts.
// Readers receive copies, since a later load frees the table's own strings. The row with id 0 ends
// each walk and must stay last.
cfgent cfgents[] = {
    {GV_UDP_DEVICE, "Protocol TCP", "UDPDevice", GV_KIND_STRING, nullptr, nullptr},
    {GV_TCP_DEVICE, "Protocol TCP", "TCPDevice", GV_KIND_STRING, nullptr, nullptr},
    {GV_ICMP_DEVICE, "Protocol TCP", "ICMPDevice", GV_KIND_STRING, nullptr, nullptr},
    {GV_BROKER_PORT, "Protocol TCP", "BrokerPort", GV_KIND_NUMBER, "60001", nullptr},
    {GV_IP_ADDRESS, "Protocol TCP", "IPAddress", GV_KIND_STRING, nullptr, nullptr},
    {GV_PORT_LOW, "Protocol TCP", "PortLow", GV_KIND_NUMBER, "0", nullptr},
    {GV_PORT_HIGH, "Protocol TCP", "PortHigh", GV_KIND_NUMBER, "60000", nullptr},
    {GV_RECEIVE_TIMEOUT, "Communications", "ReceiveTimeout", GV_KIND_STRING, "120", nullptr},
    {GV_RETRY_TIMEOUT, "Communications", "RetryTimeout", GV_KIND_NUMBER, "5", nullptr},
    {GV_BROKER_TIMEOUT, "Communications", "BrokerTimeout", GV_KIND_NUMBER, "30", nullptr},
    {GV_SEND_SIZE, "Communications", "SendSize", GV_KIND_NUMBER, "0", nullptr},
    {GV_RECEIVE_SIZE, "Communications", "ReceiveSize", GV_KIND_NUMBER, "0", nullptr},
    {GV_SHOW_ERRORS, "Communications", "ShowErrors", GV_KIND_BOOLEAN, "Yes", nullptr},
    {GV_DATA_ENCRYPTION, "Communications", "DataEncryption", GV_KIND_BOOLEAN, "No", nullptr},
    // Former built-in constants of the scrambler; a site may change them, all processes alike.
    {GV_SCRAMBLE_MULTIPLIER, "Communications", "ScrambleMultiplier", GV_KIND_NUMBER, "1103515245", nullptr},
    {GV_SCRAMBLE_ADDEND, "Communications", "ScrambleAddend", GV_KIND_NUMBER, "12345", nullptr},
    {GV_SCRAMBLE_MODULUS, "Communications", "ScrambleModulus", GV_KIND_NUMBER, "2147483647", nullptr},
    {GV_SCRAMBLE_MASK, "Communications", "ScrambleMask", GV_KIND_NUMBER, "0x5A3C96E1", nullptr},
    {GV_INI_FILE, "ZAPI", "INIFile", GV_KIND_STRING, "/etc/zapi.ini", nullptr},
    {GV_SHOW_LOAD_UNLOAD, "ZAPI", "ShowLoadUnload", GV_KIND_BOOLEAN, "No", nullptr},
    {GV_DEBUG_FILE, "ZAPI", "DebugFile", GV_KIND_STRING, nullptr, nullptr},
    {0, nullptr, nullptr, 0, nullptr, nullptr},
};

int gv_init(const char *file_name) {
  if (file_name == nullptr) return 0;
  cfg_file *handle = nullptr;
  // This exit comes before any row is touched, which is what keeps the earlier values when the
  // file cannot be read.
  if (QOR_Cfg_init(&handle, file_name) != 0 || handle == nullptr) return 0;
  for (cfgent *row = cfgents; row->gv_id != 0; ++row) {
    // Freed before the lookup, so a key that the new file lacks falls back to its default instead
    // of keeping the old value.
    free(row->loaded_text);
    row->loaded_text = nullptr;
    // An empty value counts as absent: "SendSize=" leaves the default in force.
    if (QOR_Cfg_find(handle, row->section, row->key) == 0 && handle->cur_value != nullptr &&
        handle->cur_value[0] != '\0') {
      // The row needs its own copy, because the handle that holds cur_value is closed after the
      // loop.
      row->loaded_text = s_strdup(handle->cur_value);
    }
  }
  QOR_Cfg_done(handle);
  return 0;
}

void gv_done(void) {
  for (cfgent *row = cfgents; row->gv_id != 0; ++row) {
    free(row->loaded_text);
    // Clearing the pointer returns reads to the defaults and lets gv_done or gv_init run again
    // without a double free.
    row->loaded_text = nullptr;
  }
}

// Checks the request, finds the row, normalises its text by kind and only then writes. A -1 answer
// therefore leaves the destination untouched.
int gv_get_value(int id, void *destination, int result_type, int length) {
  if (destination == nullptr) return -1;
  if (result_type != GV_RESULT_TEXT && result_type != GV_RESULT_INTEGER &&
      result_type != GV_RESULT_BUFFER) {
    return -1;
  }
  // Length matters for integers and buffers only; a text request ignores it.
  if (result_type == GV_RESULT_INTEGER && length != 1 && length != 2 && length != 4) return -1;
  if (result_type == GV_RESULT_BUFFER && length < 1) return -1;

  const cfgent *found = nullptr;
  for (const cfgent *row = cfgents; row->gv_id != 0; ++row) {
    // Only the low 16 bits of id count, so 0x10103 finds the row of 0x0103.
    if (row->gv_id == static_cast<uint16_t>(id)) {
      found = row;
      break;
    }
  }
  const char *text = nullptr;
  // An id without a row keeps this kind and a null text, so it passes both conversions below
  // unchanged.
  int kind = GV_KIND_STRING;
  if (found != nullptr) {
    text = found->loaded_text != nullptr ? found->loaded_text : found->default_text;
    kind = found->gv_kind;
  }
  // Declared outside the branch because text may point into it until the switch has finished.
  std::string converted;
  if (kind == GV_KIND_NUMBER && text != nullptr && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // Rewritten in decimal so that text and integer requests agree: "0x2000" becomes "8192".
    // String rows skip this, so "0x10" in one of them reads as the integer 0.
    converted = std::to_string(strtoul(text + 2, nullptr, 16));
    text = converted.c_str();
  } else if (kind == GV_KIND_BOOLEAN) {
    // The first character decides: "Yes" gives 1, while "true" or no text gives 0. Even a text
    // request sees "1" or "0", not the file's wording.
    bool yes = text != nullptr && (text[0] == 'Y' || text[0] == 'y' || text[0] == '1');
    text = yes ? "1" : "0";
  }

  switch (result_type) {
    case GV_RESULT_TEXT:
      *static_cast<char **>(destination) = text != nullptr ? s_strdup(text) : nullptr;
      return 0;
    case GV_RESULT_INTEGER: {
      // Leading decimal digits; the low bytes of what they give, as a C integer of that size.
      long long value = strtoll(text != nullptr ? text : "0", nullptr, 10);
      // The store has exactly the caller's width, so nothing beyond the destination is written. In
      // two bytes 61000 becomes -4536, which reads as 61000 again when taken as unsigned.
      if (length == 1) *static_cast<int8_t *>(destination) = static_cast<int8_t>(value);
      if (length == 2) *static_cast<int16_t *>(destination) = static_cast<int16_t>(value);
      if (length == 4) *static_cast<int32_t *>(destination) = static_cast<int32_t>(static_cast<uint32_t>(value));
      return 0;
    }
    // Only GV_RESULT_BUFFER gets here, as other types were refused at the top.
    default: {
      const char *source = text != nullptr ? text : "";
      size_t copied = strnlen(source, static_cast<size_t>(length) - 1);
      memcpy(destination, source, copied);
      static_cast<char *>(destination)[copied] = '\0';
      return 0;
    }
  }
}

}  // extern "C"
