// What the agent core needs of the driver interface and the dbsv records, in one include.
#ifndef DBSV_DRIVER_API_H
#define DBSV_DRIVER_API_H

#include "driver.h"
#include "share/dbsv.h"

#endif
