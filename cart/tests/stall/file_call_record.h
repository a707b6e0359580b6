/* A record of the file calls one thread makes under one folder (file_call_record.c, linked into a test). */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* From now on the calling thread's file calls under `folder` are recorded; an earlier record is dropped. */
void file_call_record_start(const char* folder);
/* While paused (a stand-in for the host's own work on the same thread), nothing is recorded. */
void file_call_record_pause(int paused);
/* Ends the record; the number of calls it holds. */
size_t file_call_record_stop(void);
/* Call `index` of the record as "<call> <path>" (the first 256 are kept), or NULL. */
const char* file_call_record_line(size_t index);

#ifdef __cplusplus
}
#endif
