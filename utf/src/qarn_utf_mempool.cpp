/* Arena pools of the framework, its bounded pool formatter and the two printers. */

#include "qarn_utf_internal.h"

#include <string.h>

namespace
{
uint64_t align_to_granule(uint64_t size)
{
    return (size + (QARN_UTF_MEMPOOL_GRANULE - 1)) & ~static_cast<uint64_t>(QARN_UTF_MEMPOOL_GRANULE - 1);
}

/* Every fixture run makes and drops a pool of one default-sized block; one such block is kept
 * back when a pool ends and handed to the next pool that asks for one, instead of a heap round
 * trip per fixture run. */
qarn_utf_mempool_block *spare_block = NULL;

void init_block(qarn_utf_mempool_block *block, uint64_t data_size)
{
    block->next = NULL;
    block->size = data_size;
    block->used = 0;
    block->data = reinterpret_cast<uint8_t *>(block + 1);
}

qarn_utf_mempool_block *new_block(uint64_t data_size)
{
    if (data_size == QARN_UTF_MEMPOOL_DEFAULT_BLOCK_SIZE)
    {
        qarn_utf_mempool_block *kept = __atomic_exchange_n(&spare_block, NULL, __ATOMIC_ACQ_REL);
        if (kept != NULL)
        {
            init_block(kept, data_size);
            return kept;
        }
    }
    if (data_size > SIZE_MAX - sizeof(qarn_utf_mempool_block))
    {
        return NULL;
    }
    qarn_utf_mempool_block *block =
        static_cast<qarn_utf_mempool_block *>(qarn_tpi_alloc(sizeof(qarn_utf_mempool_block) + data_size));
    if (block == NULL)
    {
        return NULL;
    }
    init_block(block, data_size);
    return block;
}

void free_block(qarn_utf_mempool_block *block)
{
    qarn_utf_mempool_block *none = NULL;
    if (block->size == QARN_UTF_MEMPOOL_DEFAULT_BLOCK_SIZE &&
        __atomic_compare_exchange_n(&spare_block, &none, block, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    {
        return;
    }
    qarn_tpi_free(block);
}

int vprint_to_stdout(const char *format, va_list args)
{
    qarn_tpi_file *out = qarn_tpi_get_stdout();
    const int result = qarn_tpi_vfprintf(out, format, args);
    qarn_tpi_fflush(out);
    return result;
}
} // namespace

bool qarn_utf_mempool_init(qarn_utf_mempool *pool, uint64_t block_size)
{
    if (pool == NULL)
    {
        return false;
    }
    pool->head = NULL;
    pool->block_size = block_size != 0 ? block_size : QARN_UTF_MEMPOOL_DEFAULT_BLOCK_SIZE;
    qarn_utf_mempool_block *block = new_block(pool->block_size);
    if (block == NULL)
    {
        return false;
    }
    if (!qarn_tpi_mutex_init(&pool->mutex))
    {
        free_block(block);
        return false;
    }
    pool->head = block;
    return true;
}

void *qarn_utf_mempool_alloc(qarn_utf_mempool *pool, uint64_t size)
{
    /* A pool without blocks has no mutex either; threads allocating from a live pool change
     * the head under the mutex, so this early look is atomic. */
    if (pool == NULL || __atomic_load_n(&pool->head, __ATOMIC_ACQUIRE) == NULL ||
        size > UINT64_MAX - QARN_UTF_MEMPOOL_GRANULE)
    {
        return NULL;
    }
    const uint64_t aligned = align_to_granule(size);
    void *memory = NULL;

    qarn_tpi_mutex_lock(&pool->mutex);
    qarn_utf_mempool_block *head = pool->head;
    const uint64_t free_bytes = head->used < head->size ? head->size - head->used : 0;
    if (aligned <= free_bytes)
    {
        memory = head->data + head->used;
        head->used += aligned;
    }
    else if (size > pool->block_size || size > head->used)
    {
        /* Large requests get a block of their own; the head keeps serving later requests. */
        qarn_utf_mempool_block *dedicated = new_block(size);
        if (dedicated != NULL)
        {
            dedicated->used = aligned;
            dedicated->next = head->next;
            head->next = dedicated;
            memory = dedicated->data;
        }
    }
    else
    {
        /* The rest of the old head is given up. A block never holds less than one aligned
         * request, so block sizes that are not granule multiples cannot overrun. */
        qarn_utf_mempool_block *fresh = new_block(pool->block_size > aligned ? pool->block_size : aligned);
        if (fresh != NULL)
        {
            fresh->used = aligned;
            fresh->next = head;
            __atomic_store_n(&pool->head, fresh, __ATOMIC_RELEASE);
            memory = fresh->data;
        }
    }
    qarn_tpi_mutex_unlock(&pool->mutex);
    return memory;
}

bool qarn_utf_mempool_term(qarn_utf_mempool *pool)
{
    if (pool == NULL)
    {
        return true;
    }
    if (pool->head == NULL)
    {
        return false;
    }
    qarn_utf_mempool_block *block = pool->head;
    while (block != NULL)
    {
        qarn_utf_mempool_block *next = block->next;
        free_block(block);
        block = next;
    }
    pool->head = NULL;
    qarn_tpi_mutex_term(&pool->mutex);
    return true;
}

char *qarn_utf_mempool_vsprintf(qarn_utf_mempool *pool, const char *format, va_list args)
{
    if (pool == NULL)
    {
        qarn_utf_printf("UTF: No memory pool in vsprintf\n");
        return NULL;
    }
    /* Measuring consumes an argument list of its own; the original one is used to format. */
    va_list measure_args;
    va_copy(measure_args, args);
    const int length = qarn_tpi_vsnprintf(NULL, 0, format, measure_args);
    va_end(measure_args);
    if (length < 0)
    {
        qarn_utf_printf("UTF: Bad format vsprintf format %s\n", format);
        return NULL;
    }
    size_t size = static_cast<size_t>(length) + 1;
    if (length >= QARN_UTF_MESSAGE_MAX)
    {
        qarn_utf_printf("UTF: Truncated vsprintf message %s\n", format);
        size = QARN_UTF_MESSAGE_MAX;
    }
    char *text = static_cast<char *>(qarn_utf_mempool_alloc(pool, size));
    if (text == NULL)
    {
        qarn_utf_printf("UTF: vsprintf memory allocation failed\n");
        return NULL;
    }
    qarn_tpi_vsnprintf(text, size, format, args);
    return text;
}

int qarn_utf_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = vprint_to_stdout(format, args);
    va_end(args);
    return result;
}

int qarn_utf_report_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = vprint_to_stdout(format, args);
    va_end(args);
    return result;
}
