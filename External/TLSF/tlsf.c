/* Two-level segregated-fit heap.
 *
 * Every block starts with a header {prev_phys, size}; prev_phys is only valid
 * while the previous block is free and then lives in that block's last word,
 * so a used block costs one size_t of overhead. Free blocks additionally hold
 * their free-list links. Size bit 0 marks the block free, bit 1 marks the
 * previous physical block free. A zero-size used sentinel ends the region. */
#include "External/TLSF/tlsf.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

/* With KORVI_ASAN_HEAPS the address sanitizer is told which bytes of the
 * region are live: everything but the control structure and the payloads of
 * used blocks stays poisoned, so a read past a block lands on the next
 * block's header and is reported. This file itself is built without the
 * sanitizer's checks, since the heap reads and writes those headers. */
#if defined(KORVI_ASAN_HEAPS)
#include <sanitizer/asan_interface.h>
static void tlsf_poison(const void* p, size_t size) { if (size) __asan_poison_memory_region(p, size); }
static void tlsf_unpoison(const void* p, size_t size) { if (size) __asan_unpoison_memory_region(p, size); }
#else
static void tlsf_poison(const void* p, size_t size) { (void)p; (void)size; }
static void tlsf_unpoison(const void* p, size_t size) { (void)p; (void)size; }
#endif

/* The natural alignment is the machine word's: a used block's pointer sits
 * one header word past the previous block's end, so only word alignment is
 * kept for free; larger alignments go through tlsf_memalign's gap. */
enum
{
#if SIZE_MAX > 0xFFFFFFFFu
    ALIGN_SIZE_LOG2 = 3,
#else
    ALIGN_SIZE_LOG2 = 2,
#endif
    ALIGN_SIZE = 1 << ALIGN_SIZE_LOG2,
    SL_INDEX_COUNT_LOG2 = 5,
    SL_INDEX_COUNT = 1 << SL_INDEX_COUNT_LOG2,
#if SIZE_MAX > 0xFFFFFFFFu
    FL_INDEX_MAX = 32,
#else
    FL_INDEX_MAX = 30,
#endif
    /* Sizes below 1 << FL_INDEX_SHIFT, 256 bytes on 64 bits, are spread linearly over the first
       row in 8-byte steps. The power-of-two rows start there, which gives 32 - 8 + 1 = 25 rows. */
    FL_INDEX_SHIFT = SL_INDEX_COUNT_LOG2 + ALIGN_SIZE_LOG2,
    FL_INDEX_COUNT = FL_INDEX_MAX - FL_INDEX_SHIFT + 1,
    SMALL_BLOCK_SIZE = 1 << FL_INDEX_SHIFT
};

typedef struct block_header_t
{
    struct block_header_t* prev_phys_block;
    /* Counts payload bytes without the header. Sizes are multiples of at least 4, which leaves the
       two low bits for the flags, so read it through block_size. */
    size_t size;
    struct block_header_t* next_free;
    struct block_header_t* prev_free;
} block_header_t;

static const size_t block_header_free_bit = 1;
static const size_t block_header_prev_free_bit = 2;
static const size_t block_header_overhead = sizeof(size_t);
static const size_t block_start_offset = offsetof(block_header_t, size) + sizeof(size_t);
/* A free payload must fit both links and the last word, which the next block uses as
   prev_phys_block: 24 bytes on 64 bits. */
static const size_t block_size_min = sizeof(block_header_t) - sizeof(block_header_t*);
static const size_t block_size_max = (size_t)1 << FL_INDEX_MAX;

typedef struct control_t
{
    /* Stands for the end of a list and for an empty list. Its links may be written like those of a
       real block, so inserting and removing need no null checks. */
    block_header_t block_null;
    /* Bit i is set exactly while sl_bitmap[i] is nonzero, and bit j there while blocks[i][j] holds
       a block. The search relies on the bitmaps alone, so lists and bits must change together. */
    unsigned int fl_bitmap;
    unsigned int sl_bitmap[FL_INDEX_COUNT];
    block_header_t* blocks[FL_INDEX_COUNT][SL_INDEX_COUNT];
    void* pool;
    size_t pool_bytes;
    /* The first block's prev_phys word lies here, just before the pool; it is
     * never read because the first block never has a free predecessor. */
    block_header_t* first_prev_phys;
} control_t;

static int tlsf_ffs(unsigned int word) { return word ? __builtin_ctz(word) : -1; }
static int tlsf_fls_sizet(size_t size)
{
    /* Counted on the 64-bit widened value, so it is right for any size_t width. */
    return size ? (int)(sizeof(unsigned long long) * CHAR_BIT - 1 - (unsigned)__builtin_clzll((unsigned long long)size)) : -1;
}

static size_t block_size(const block_header_t* block) { return block->size & ~(block_header_free_bit | block_header_prev_free_bit); }
/* Keeps whatever flag bits the word already has, so on memory that was not a header both flags
   must be set or cleared explicitly. */
static void block_set_size(block_header_t* block, size_t size)
{
    block->size = size | (block->size & (block_header_free_bit | block_header_prev_free_bit));
}
static int block_is_last(const block_header_t* block) { return block_size(block) == 0; }
static int block_is_free(const block_header_t* block) { return (block->size & block_header_free_bit) != 0; }
static void block_set_free(block_header_t* block) { block->size |= block_header_free_bit; }
static void block_set_used(block_header_t* block) { block->size &= ~block_header_free_bit; }
static int block_is_prev_free(const block_header_t* block) { return (block->size & block_header_prev_free_bit) != 0; }
static void block_set_prev_free(block_header_t* block) { block->size |= block_header_prev_free_bit; }
static void block_set_prev_used(block_header_t* block) { block->size &= ~block_header_prev_free_bit; }

static block_header_t* block_from_ptr(const void* ptr) { return (block_header_t*)((char*)ptr - block_start_offset); }
static void* block_to_ptr(const block_header_t* block) { return (void*)((char*)block + block_start_offset); }
static block_header_t* offset_to_block(const void* ptr, ptrdiff_t size) { return (block_header_t*)((char*)ptr + size); }

/* The next header starts one word before this payload ends, because its prev_phys_block overlaps
   the last payload word. With a payload at P and a size of 200 on 64 bits it is at P + 192. Not
   for the sentinel, whose size is 0. */
static block_header_t* block_next(const block_header_t* block)
{
    return offset_to_block(block_to_ptr(block), (ptrdiff_t)(block_size(block) - block_header_overhead));
}
/* Writes into the last payload word of block, so that word must no longer be the caller's. */
static block_header_t* block_link_next(block_header_t* block)
{
    block_header_t* next = block_next(block);
    next->prev_phys_block = block;
    return next;
}
static void block_mark_as_free(block_header_t* block)
{
    block_header_t* next = block_link_next(block);
    block_set_prev_free(next);
    block_set_free(block);
}
/* Leaves the next block's prev_phys_block alone: from here on that word is the caller's data, and
   the cleared bit keeps others from reading it. */
static void block_mark_as_used(block_header_t* block)
{
    block_header_t* next = block_next(block);
    block_set_prev_used(next);
    block_set_used(block);
}

static size_t align_up(size_t x, size_t align) { return (x + (align - 1)) & ~(align - 1); }
static size_t align_down(size_t x, size_t align) { return x - (x & (align - 1)); }
static void* align_ptr(const void* ptr, size_t align)
{
    return (void*)(((uintptr_t)ptr + (align - 1)) & ~(uintptr_t)(align - 1));
}

/* Returns 0 for a request of 0 or of at least block_size_max, which callers treat as failure. With
   8-byte words 100 becomes 104, and 1 becomes 24, the minimum. */
static size_t adjust_request_size(size_t size, size_t align)
{
    size_t adjust = 0;
    if (size && size < block_size_max)
    {
        const size_t aligned = align_up(size, align);
        adjust = aligned < block_size_min ? block_size_min : aligned;
    }
    return adjust;
}

/* Finds the list whose range contains size. On 64 bits 1000 has its top bit at 9, so 1000 >> 4 is
   62, the xor takes off the leading 32 and leaves second index 30, and the first index is 9 - 7 =
   2. That list holds 992 to 1007. */
static void mapping_insert(size_t size, int* fli, int* sli)
{
    int fl, sl;
    if (size < SMALL_BLOCK_SIZE)
    {
        fl = 0;
        sl = (int)size / (SMALL_BLOCK_SIZE / SL_INDEX_COUNT);
    }
    else
    {
        fl = tlsf_fls_sizet(size);
        sl = (int)(size >> (fl - SL_INDEX_COUNT_LOG2)) ^ (1 << SL_INDEX_COUNT_LOG2);
        fl -= (FL_INDEX_SHIFT - 1);
    }
    *fli = fl;
    *sli = sl;
}

/* Rounds size up towards the next list boundary, so that a block from the found list is big enough
   without looking at its size. On 64 bits 1000 + 15 maps to the list from 1008 to 1023. A free
   block of exactly 1000 is passed over in exchange for constant time. */
static void mapping_search(size_t size, int* fli, int* sli)
{
    if (size >= SMALL_BLOCK_SIZE)
    {
        const size_t round = ((size_t)1 << (tlsf_fls_sizet(size) - SL_INDEX_COUNT_LOG2)) - 1;
        size += round;
    }
    mapping_insert(size, fli, sli);
}

/* Tries the same row at or above sl, then the lowest nonempty row above. fli and sli return the
   list actually used, which the caller needs to unlink the block. */
static block_header_t* search_suitable_block(control_t* control, int* fli, int* sli)
{
    int fl = *fli;
    int sl = *sli;
    if (fl >= FL_INDEX_COUNT)
        return NULL;
    unsigned int sl_map = control->sl_bitmap[fl] & (~0U << sl);
    if (!sl_map)
    {
        const unsigned int fl_map = (fl + 1 >= 32) ? 0 : control->fl_bitmap & (~0U << (fl + 1));
        if (!fl_map)
            return NULL;
        fl = tlsf_ffs(fl_map);
        *fli = fl;
        sl_map = control->sl_bitmap[fl];
    }
    sl = tlsf_ffs(sl_map);
    *sli = sl;
    return control->blocks[fl][sl];
}

/* fl and sl must name the list the block is in; otherwise the head and the bitmaps would not be
   updated. */
static void remove_free_block(control_t* control, block_header_t* block, int fl, int sl)
{
    block_header_t* prev = block->prev_free;
    block_header_t* next = block->next_free;
    next->prev_free = prev;
    prev->next_free = next;
    if (control->blocks[fl][sl] == block)
    {
        control->blocks[fl][sl] = next;
        if (next == &control->block_null)
        {
            control->sl_bitmap[fl] &= ~(1U << sl);
            if (!control->sl_bitmap[fl])
                control->fl_bitmap &= ~(1U << fl);
        }
    }
}

static void insert_free_block(control_t* control, block_header_t* block, int fl, int sl)
{
    block_header_t* current = control->blocks[fl][sl];
    block->next_free = current;
    block->prev_free = &control->block_null;
    current->prev_free = block;
    control->blocks[fl][sl] = block;
    control->fl_bitmap |= (1U << fl);
    control->sl_bitmap[fl] |= (1U << sl);
}

/* The list is derived from the current size, so a block must be removed before its size changes
   and inserted after. */
static void block_remove(control_t* control, block_header_t* block)
{
    int fl, sl;
    mapping_insert(block_size(block), &fl, &sl);
    remove_free_block(control, block, fl, sl);
}

static void block_insert(control_t* control, block_header_t* block)
{
    int fl, sl;
    mapping_insert(block_size(block), &fl, &sl);
    insert_free_block(control, block, fl, sl);
}

/* The rest must hold a header word and a minimum payload: on 64 bits the 32 bytes required beyond
   size leave 32 - 8 = 24. */
static int block_can_split(block_header_t* block, size_t size)
{
    return block_size(block) >= sizeof(block_header_t) + size;
}

/* Cuts block to size and returns the rest, marked free but in no list. The rest's previous-free
   bit comes from whatever lay in memory there, so each caller sets or clears it at once. Splitting
   1000 at 200 leaves 792 with 8-byte words. */
static block_header_t* block_split(block_header_t* block, size_t size)
{
    block_header_t* remaining = offset_to_block(block_to_ptr(block), (ptrdiff_t)(size - block_header_overhead));
    const size_t remain_size = block_size(block) - (size + block_header_overhead);
    block_set_size(remaining, remain_size);
    block_set_size(block, size);
    block_mark_as_free(remaining);
    return remaining;
}

static block_header_t* block_absorb(block_header_t* prev, block_header_t* block)
{
    /* The added amount is a multiple of the word size, so the flag bits of prev stay intact. */
    prev->size += block_size(block) + block_header_overhead;
    block_link_next(prev);
    return prev;
}

static block_header_t* block_merge_prev(control_t* control, block_header_t* block)
{
    if (block_is_prev_free(block))
    {
        block_header_t* prev = block->prev_phys_block;
        block_remove(control, prev);
        block = block_absorb(prev, block);
    }
    return block;
}

static block_header_t* block_merge_next(control_t* control, block_header_t* block)
{
    block_header_t* next = block_next(block);
    if (block_is_free(next))
    {
        block_remove(control, next);
        block = block_absorb(block, next);
    }
    return block;
}

/* block is still marked free here, so the rest gets a back link and the previous-free bit;
   block_mark_as_used clears that bit afterwards. No merge is needed, since a block taken from a
   free list is followed by a used one. */
static void block_trim_free(control_t* control, block_header_t* block, size_t size)
{
    if (block_can_split(block, size))
    {
        block_header_t* remaining = block_split(block, size);
        block_link_next(block);
        block_set_prev_free(remaining);
        block_insert(control, remaining);
    }
}

/* Unlike in block_trim_free, the block behind may be free, so the tail is merged with it before
   being listed. */
static void block_trim_used(control_t* control, block_header_t* block, size_t size)
{
    if (block_can_split(block, size))
    {
        block_header_t* remaining = block_split(block, size);
        block_set_prev_used(remaining);
        remaining = block_merge_next(control, remaining);
        block_insert(control, remaining);
    }
}

/* Turns the gap of size bytes into a listed free block and returns the rest, whose payload starts
   exactly size bytes further on. The split is one word short of size because the new header's size
   word takes the gap's last word. */
static block_header_t* block_trim_free_leading(control_t* control, block_header_t* block, size_t size)
{
    block_header_t* remaining = block;
    if (block_can_split(block, size))
    {
        remaining = block_split(block, size - block_header_overhead);
        block_set_prev_free(remaining);
        block_link_next(block);
        block_insert(control, block);
    }
    return remaining;
}

static block_header_t* block_locate_free(control_t* control, size_t size)
{
    int fl = 0, sl = 0;
    block_header_t* block = NULL;
    if (size)
    {
        mapping_search(size, &fl, &sl);
        /* Rounding up can carry a size near the maximum past the last row. */
        if (fl < FL_INDEX_COUNT)
            block = search_suitable_block(control, &fl, &sl);
    }
    if (block && block != &control->block_null)
    {
        remove_free_block(control, block, fl, sl);
        return block;
    }
    return NULL;
}

static void* block_prepare_used(control_t* control, block_header_t* block, size_t size)
{
    if (!block)
        return NULL;
    block_trim_free(control, block, size);
    block_mark_as_used(block);
    /* Slack from rounding, or from a rest too small to split off, is unpoisoned too, since
       tlsf_block_size reports it as usable. */
    tlsf_unpoison(block_to_ptr(block), block_size(block));
    return block_to_ptr(block);
}

size_t tlsf_size(void) { return align_up(sizeof(control_t), ALIGN_SIZE); }
size_t tlsf_pool_max(void) { return block_size_max; }
size_t tlsf_adjust_request_size(size_t size) { return adjust_request_size(size, ALIGN_SIZE); }

tlsf_t tlsf_create(void* mem, size_t bytes)
{
    if (mem == NULL || ((uintptr_t)mem % ALIGN_SIZE) != 0)
        return NULL;
    const size_t control_bytes = tlsf_size();
    /* One word for the first block's size and one for the sentinel's. */
    const size_t pool_overhead = 2 * block_header_overhead;
    if (bytes < control_bytes + pool_overhead + block_size_min)
        return NULL;
    const size_t pool_bytes = align_down(bytes - control_bytes - pool_overhead, ALIGN_SIZE);
    if (pool_bytes < block_size_min || pool_bytes > block_size_max)
        return NULL;

    control_t* control = (control_t*)mem;
    control->block_null.next_free = &control->block_null;
    control->block_null.prev_free = &control->block_null;
    control->fl_bitmap = 0;
    for (int i = 0; i < FL_INDEX_COUNT; ++i)
    {
        control->sl_bitmap[i] = 0;
        for (int j = 0; j < SL_INDEX_COUNT; ++j)
            control->blocks[i][j] = &control->block_null;
    }

    void* pool = (char*)mem + control_bytes;
    control->pool = pool;
    control->pool_bytes = pool_bytes;
    block_header_t* block = offset_to_block(pool, -(ptrdiff_t)block_header_overhead);
    /* Cleared first because block_set_size would keep stray flag bits. */
    block->size = 0;
    block_set_size(block, pool_bytes);
    block_set_free(block);
    block_set_prev_used(block);
    block_insert(control, block);

    block_header_t* next = block_link_next(block);
    next->size = 0;
    block_set_used(next);
    block_set_prev_free(next);
    tlsf_poison(pool, (size_t)((char*)mem + bytes - (char*)pool));
    return (tlsf_t)control;
}

void tlsf_destroy(tlsf_t tlsf) { (void)tlsf; }

void* tlsf_malloc(tlsf_t tlsf, size_t size)
{
    control_t* control = (control_t*)tlsf;
    const size_t adjust = adjust_request_size(size, ALIGN_SIZE);
    return block_prepare_used(control, block_locate_free(control, adjust), adjust);
}

void* tlsf_memalign(tlsf_t tlsf, size_t align, size_t size)
{
    control_t* control = (control_t*)tlsf;
    if (align == 0 || (align & (align - 1)) != 0)
        return NULL;
    const size_t adjust = adjust_request_size(size, ALIGN_SIZE);
    if (adjust == 0)
        return NULL;
    const size_t gap_minimum = sizeof(block_header_t);
    if (adjust > block_size_max - align - gap_minimum)
        return NULL;
    /* Leaves room for the shift in front of the payload. On 64 bits, 100 bytes at alignment 4096
       ask for 104 + 4096 + 32, rounded up to 8192; trimming gives the surplus back. */
    const size_t size_with_gap = adjust_request_size(adjust + align + gap_minimum, align);
    const size_t aligned_size = (align <= ALIGN_SIZE) ? adjust : size_with_gap;

    block_header_t* block = block_locate_free(control, aligned_size);
    if (block)
    {
        void* ptr = block_to_ptr(block);
        void* aligned = align_ptr(ptr, align);
        size_t gap = (size_t)((char*)aligned - (char*)ptr);
        /* A gap becomes a free block of its own, so it must hold a whole header. On 64 bits,
           alignment 16 and a gap of 8 move aligned by 24, rounded up to 32, and the gap becomes
           40. */
        if (gap && gap < gap_minimum)
        {
            const size_t gap_remain = gap_minimum - gap;
            const size_t offset = gap_remain > align ? gap_remain : align;
            const void* next_aligned = (char*)aligned + offset;
            aligned = align_ptr(next_aligned, align);
            gap = (size_t)((char*)aligned - (char*)ptr);
        }
        if (gap)
            block = block_trim_free_leading(control, block, gap);
    }
    return block_prepare_used(control, block, adjust);
}

void tlsf_free(tlsf_t tlsf, void* ptr)
{
    if (!ptr)
        return;
    control_t* control = (control_t*)tlsf;
    block_header_t* block = block_from_ptr(ptr);
    /* Done while the size is still this block's own; the merges below may change both block and
       its size. */
    tlsf_poison(ptr, block_size(block));
    block_mark_as_free(block);
    block = block_merge_prev(control, block);
    block = block_merge_next(control, block);
    block_insert(control, block);
}

/* Resizes in place when ptr already meets align and the block, alone or with a free successor, is
   large enough; otherwise allocates, copies and frees. If that allocation fails, the result is
   null and the old block is untouched. */
void* tlsf_realloc_align(tlsf_t tlsf, void* ptr, size_t align, size_t size)
{
    control_t* control = (control_t*)tlsf;
    if (ptr && size == 0)
    {
        tlsf_free(tlsf, ptr);
        return NULL;
    }
    if (!ptr)
        return tlsf_memalign(tlsf, align, size);

    block_header_t* block = block_from_ptr(ptr);
    block_header_t* next = block_next(block);
    const size_t cursize = block_size(block);
    const size_t combined = cursize + block_size(next) + block_header_overhead;
    const size_t adjust = adjust_request_size(size, ALIGN_SIZE);
    if (adjust == 0)
        return NULL;

    const int aligned = align != 0 && ((uintptr_t)ptr & (align - 1)) == 0;
    if (aligned && (cursize >= adjust || (block_is_free(next) && combined >= adjust)))
    {
        if (adjust > cursize)
        {
            block_merge_next(control, block);
            /* The absorbed block was free, so the block after it still has its previous-free bit
               set; this clears it. */
            block_mark_as_used(block);
        }
        block_trim_used(control, block, adjust);
        /* What the block lost is free now; what it gained is live. */
        tlsf_poison(ptr, cursize);
        tlsf_unpoison(ptr, block_size(block));
        return ptr;
    }

    void* moved = tlsf_memalign(tlsf, align, size);
    if (moved)
    {
        /* The caller may have poisoned bytes of its own in the block. */
        tlsf_unpoison(ptr, cursize);
        memcpy(moved, ptr, cursize < size ? cursize : size);
        tlsf_free(tlsf, ptr);
    }
    return moved;
}

size_t tlsf_block_size(void* ptr)
{
    return ptr ? block_size(block_from_ptr(ptr)) : 0;
}

/* Visits the blocks in address order and returns the number of contradictions found. walker may be
   null. The next block is located after walker returns, so walker must not allocate or free. */
int tlsf_walk_heap(tlsf_t tlsf, tlsf_walker walker, void* user)
{
    control_t* control = (control_t*)tlsf;
    int errors = 0;
    block_header_t* block = offset_to_block(control->pool, -(ptrdiff_t)block_header_overhead);
    const char* pool_end = (const char*)control->pool + control->pool_bytes + block_header_overhead;
    int prev_free = 0;
    while (block && !block_is_last(block))
    {
        if ((const char*)block_to_ptr(block) + block_size(block) > pool_end)
            return errors + 1;
        if (block_is_prev_free(block) != prev_free)
            ++errors;
        if (prev_free && block_is_free(block))
            ++errors; /* two free neighbours must have been merged */
        if (prev_free && block->prev_phys_block == NULL)
            ++errors;
        if (walker)
            walker(block_to_ptr(block), block_size(block), !block_is_free(block), user);
        prev_free = block_is_free(block);
        block = block_next(block);
    }
    /* The loop stops before the sentinel, whose bit must still match the last block. */
    if (block_is_prev_free(block) != prev_free)
        ++errors;
    return errors;
}

/* Checks the lists against the bitmaps and the blocks' own headers, then walks the region, which
   also reaches the used blocks that no list holds. */
int tlsf_check_heap(tlsf_t tlsf)
{
    control_t* control = (control_t*)tlsf;
    int errors = 0;
    for (int i = 0; i < FL_INDEX_COUNT; ++i)
    {
        for (int j = 0; j < SL_INDEX_COUNT; ++j)
        {
            const unsigned int fl_map = control->fl_bitmap & (1U << i);
            const unsigned int sl_list = control->sl_bitmap[i];
            const unsigned int sl_map = sl_list & (1U << j);
            block_header_t* block = control->blocks[i][j];
            if (!fl_map && sl_map)
                ++errors;
            if (!sl_map)
            {
                if (block != &control->block_null)
                    ++errors;
                continue;
            }
            if (!sl_list)
                ++errors;
            if (block == &control->block_null)
                ++errors;
            while (block != &control->block_null)
            {
                int fli, sli;
                if (!block_is_free(block))
                    ++errors;
                if (block_is_prev_free(block))
                    ++errors;
                if (block_is_free(block_next(block)))
                    ++errors;
                if (!block_is_prev_free(block_next(block)))
                    ++errors;
                if (block_size(block) < block_size_min)
                    ++errors;
                /* A block in a list that does not match its size could be handed out too small,
                   and block_remove would look for it in the wrong list. */
                mapping_insert(block_size(block), &fli, &sli);
                if (fli != i || sli != j)
                    ++errors;
                block = block->next_free;
            }
        }
    }
    return errors + tlsf_walk_heap(tlsf, NULL, NULL);
}
