/* For the host alone: the progress of the runtime's saves, which a watch on the run's end reads. Apart from
 * qvn.h, so that no cartridge sees it. */
#ifndef QVN_SAVE_STEPS_H
#define QVN_SAVE_STEPS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* From any thread, bound or not: how many steps of the saves of whole files (a copy begun, synced, given its
 * name) have finished since the program started. It grows while saves make progress, so that a watch on a
 * slow end can tell a slow disk from a stuck one. */
uint64_t qvn_host_save_steps(void);

#ifdef __cplusplus
}
#endif

#endif
