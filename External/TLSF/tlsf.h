#pragma once
/* Two-level segregated-fit heap over one caller-provided memory region.
 * Constant-time allocate and free; blocks are split and merged eagerly.
 * The heap keeps its control structure at the start of the region. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* tlsf_t;
typedef void (*tlsf_walker)(void* ptr, size_t size, int used, void* user);

/* Bytes the control structure takes at the front of the region. */
size_t tlsf_size(void);
/* Largest region a heap can manage. */
size_t tlsf_pool_max(void);
/* Builds a heap over [mem, mem + bytes); mem must be 8-byte aligned. Null when
 * the region is too small or too large. */
tlsf_t tlsf_create(void* mem, size_t bytes);
void tlsf_destroy(tlsf_t tlsf);

void* tlsf_malloc(tlsf_t tlsf, size_t size);
/* A block of at least size bytes whose address is a multiple of align (a power of two). */
void* tlsf_memalign(tlsf_t tlsf, size_t align, size_t size);
void tlsf_free(tlsf_t tlsf, void* ptr);
/* Grows or shrinks in place when the block already has the alignment and it
 * (or it with its free successor) is large enough; otherwise moves the data
 * to a new block. Null leaves the old block intact. Size 0 frees. */
void* tlsf_realloc_align(tlsf_t tlsf, void* ptr, size_t align, size_t size);

/* Usable bytes of a block. */
size_t tlsf_block_size(void* ptr);
/* The request size the heap actually reserves for size bytes (0 when impossible). */
size_t tlsf_adjust_request_size(size_t size);

/* Number of inconsistencies found in the free lists and the block chain (0: sound). */
int tlsf_check_heap(tlsf_t tlsf);
/* Calls walker for every block of the region in address order; a null walker
 * checks the chain only. Returns the number of inconsistencies found. */
int tlsf_walk_heap(tlsf_t tlsf, tlsf_walker walker, void* user);

#ifdef __cplusplus
}
#endif
