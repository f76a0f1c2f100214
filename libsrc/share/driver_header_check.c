/* Compiles the driver interface as C, as the drivers written in C see it. */
#include "driver.h"

/* A database driver's own table leaves the two engine slots empty. */
static DriverOps driver_check_table;
static HandleTable driver_check_cursors = HANDLE_TABLE_INIT(QOR_TAG_CURSORS);

int driver_header_check(void);
int driver_header_check(void) {
  DBI dbi = {0, &driver_check_table};
  return dbi.ops->ExtendedFetch == NULL && driver_check_cursors.tag == QOR_TAG_CURSORS ? 0 : 1;
}
