// The whole foundation library in one include.
#ifndef UTIL_UTIL_H
#define UTIL_UTIL_H

#include "util/cfg.h"
#include "util/hash.h"
#include "util/list.h"
#include "util/log.h"
#include "util/pool.h"
#include "util/program.h"
#include "util/strutil.h"

#endif
