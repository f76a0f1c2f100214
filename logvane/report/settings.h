// The analyzer's settings: finding and loading the run's settings form and reading every key
// in its fixed order into gSettings.
#ifndef LOGVANE_REPORT_SETTINGS_H_
#define LOGVANE_REPORT_SETTINGS_H_

#include "logvane/report/htab.h"

#ifdef __cplusplus
extern "C" {
#endif

// Loads LOGVANE_OUT tmp/<name> into table: 1 when loaded, 0 for an empty file.
int GetSettings(const char* name, HTab* table);
// Reads every key from table into gSettings, in reading order; the first missing required key
// ends the run. Makes the chosen-visitor and chosen-file tables when their keys are given.
void ReadSettings(HTab* table);
// Frees the wildcard lists made by ReadSettings.
void FreeSettingsPatterns(void);
// The leading-digits number of a value (0 for null or one not starting with a digit).
int32_t SettingNumber(const char* value);
// The drill title (at most 511 characters) for the settings read.
const char* GetDrillTitle(void);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_SETTINGS_H_
