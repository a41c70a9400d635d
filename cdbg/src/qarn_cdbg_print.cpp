/* Debug channels, destinations, message buffers and the three ways of printing. */

#include "cdbgp.h"
#include "cutils_cstr.h"
#include "osu.h"

#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>

// Carries a message from its format string to the output streams. A printing call takes a slot
// from the channel's ring, formats into it through a cdbgp_msgbuf, and hands it to
// cdbgp_channel_emit, which writes it out and publishes the slot. Destinations opened in
// shared_dests are used by several channels, while a channel opens the remaining ones for itself.
// cdbgp_print_init must have run before the channels are used; cdbgp_print_raw needs none of this
// and writes to standard error directly.
const cdbg_channel_desc cdbgp_channel_table[CDBG_CHANNEL_COUNT] = {
    {4, 512, 0, CDBGP_DEST_STDOUT, "qarn.out"},
    {4, 512, 0, CDBGP_DEST_STDERR, "qarn.warn"},
    {4, 512, 0, CDBGP_DEST_STDERR, "qarn.err"},
    {0, 2048, 2252, CDBGP_DEST_STDOUT, "qarn.spew"},
};

const char cdbgp_truncated_marker[] = "\n***MESSAGE TRUNCATED***\n";
const char cdbgp_formatting_marker[] = "\n***FORMATTING ERROR***\n";
static_assert(sizeof(cdbgp_truncated_marker) - 1 == 25, "marker length");
static_assert(sizeof(cdbgp_formatting_marker) - 1 == 24, "marker length");

namespace
{
cdbgp_dests shared_dests;
// Destinations in the ordinary mask (7) get the text as it is; those in the testing mask (8) get
// it with "\r\n" line ends. Both are set in cdbgp_channel_init.
uint32_t ordinary_mask;
uint32_t testing_mask;
cdbgp_channel channels[CDBG_CHANNEL_COUNT];

const char header_format[] = "==>[%s] (%s) %s: %s %s\n";

// Position of the bit in the per-destination arrays: 4 gives 2. The argument must not be 0, for
// which the builtin has no defined result.
unsigned dest_index(uint32_t bit)
{
    return (unsigned)__builtin_ctz(bit);
}

/* Puts the marker at the position, or over the tail so that it and its NUL end at the end of
 * the buffer; gives the length up to the marker's end. */
size_t place_marker(char *buffer, size_t size, size_t position, const char *marker)
{
    const size_t length = strlen(marker);
    if (size == 0)
    {
        return 0;
    }
    if (position + length + 1 > size)
    {
        // With size 512, position 512 and the 25-character marker, the marker starts at 486 and
        // the NUL lands at 511. A buffer too small for the marker gets its leading part from
        // position 0.
        position = size > length + 1 ? size - length - 1 : 0;
    }
    const size_t kept = length < size - 1 - position ? length : size - 1 - position;
    memcpy(buffer + position, marker, kept);
    buffer[position + kept] = '\0';
    return position + kept;
}

// Linux keeps this name per thread and limits it to 16 bytes with the NUL, so the header shows the
// name of the calling thread.
void process_name(char name[16])
{
    memset(name, 0, 16);
    if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0)
    {
        name[0] = '\0';
    }
    name[15] = '\0';
}

// The args are used up here; va_start and va_end stay with the caller. Errors and truncation
// collect in the message and are dealt with in cdbgp_msgbuf_finish.
void format_header_message(cdbgp_msgbuf *message, const char *kind, const char *module, const char *location,
                           const char *function, const char *format, va_list args)
{
    char name[16];
    process_name(name);
    cdbgp_msgbuf_printf(message, header_format, kind, name, module, location, function);
    cdbgp_msgbuf_vprintf(message, format, args);
    cdbgp_print_append(message, "\n");
}
} // namespace

// Expects a set that is not open, since the opened bits are cleared without closing anything. A
// destination that fails is skipped and the others are still tried: bits 5 with a failing file
// gives 4 back.
uint32_t cdbgp_dests_open(cdbgp_dests *set, uint32_t bits, const char *channel_name)
{
    set->requested = bits;
    set->opened = 0;
    for (uint32_t bit = 1; bit <= CDBGP_DEST_TESTING; bit <<= 1)
    {
        if ((bits & bit) == 0)
        {
            continue;
        }
        const unsigned index = dest_index(bit);
        FILE *stream = NULL;
        bool owned = false;
        if (bit == CDBGP_DEST_STDOUT)
        {
            stream = stdout;
        }
        else if (bit == CDBGP_DEST_STDERR)
        {
            stream = stderr;
        }
        else if (bit == CDBGP_DEST_FILE)
        {
            owned = osu_file_open(&stream, OSU_FILE_LOCATION_CWD, channel_name, OSU_FILE_MODE_WRITE) == 0;
        }
        else
        {
            stream = fopen(CDBGP_TESTING_FILE_NAME, "w");
            owned = stream != NULL;
        }
        if (stream == NULL)
        {
            continue;
        }
        if (pthread_mutex_init(&set->mutexes[index], NULL) != 0)
        {
            // Standard output and standard error are borrowed, so only a stream opened here may be
            // closed.
            if (owned)
            {
                fclose(stream);
            }
            continue;
        }
        set->streams[index] = stream;
        set->owns_stream[index] = owned;
        // Set last, so that an opened bit implies a usable stream and mutex.
        set->opened |= bit;
    }
    return bits & ~set->opened;
}

void cdbgp_dests_close(cdbgp_dests *set)
{
    for (unsigned index = 0; index < CDBGP_DEST_COUNT; ++index)
    {
        if ((set->opened & (1u << index)) == 0)
        {
            continue;
        }
        if (set->owns_stream[index])
        {
            fclose(set->streams[index]);
        }
        else
        {
            // Borrowed streams are flushed and left open for the rest of the process.
            fflush(set->streams[index]);
        }
        set->streams[index] = NULL;
        pthread_mutex_destroy(&set->mutexes[index]);
    }
    // With no opened bits left, a second close does nothing.
    set->opened = 0;
    set->requested = 0;
}

// Bits that are not open in the set are ignored, and writing to none at all is a success. A
// failing destination does not keep the text from the later ones.
int cdbgp_dests_write(cdbgp_dests *set, uint32_t bits, const char *text, size_t length)
{
    int status = CDBGP_OK;
    for (unsigned index = 0; index < CDBGP_DEST_COUNT; ++index)
    {
        if ((bits & set->opened & (1u << index)) == 0)
        {
            continue;
        }
        // The lock covers the write and the flush, so messages sent through the same set do not
        // mix on a stream. Flushing each time means the text has left the stdio buffer if the
        // process ends abruptly afterwards.
        pthread_mutex_lock(&set->mutexes[index]);
        const bool written = fwrite(text, 1, length, set->streams[index]) == length;
        const bool flushed = fflush(set->streams[index]) == 0;
        pthread_mutex_unlock(&set->mutexes[index]);
        if ((!written || !flushed) && status == CDBGP_OK)
        {
            status = CDBGP_FAILED;
        }
    }
    return status;
}

void cdbgp_channel_init(cdbgp_dests *shared)
{
    ordinary_mask = CDBGP_ORDINARY_MASK;
    testing_mask = CDBGP_TESTING_MASK;
    const uint32_t wanted = CDBGP_DEST_STDOUT | CDBGP_DEST_STDERR;
    // A failure here is reported but not returned: the channels still open and skip the
    // destination that is absent.
    const uint32_t failed = cdbgp_dests_open(shared, wanted, NULL);
    if (failed != 0)
    {
        cdbgp_print_raw(
            "INIT", "CDBG", CDBGP_LOCATION("../cdbg/src/qarn_cdbg_print", 188), "cdbgp_channel_init",
            "Initing shared dests 0x%x: failed to init 0x%x. Some debug output may not appear due to "
            "this",
            wanted, failed);
    }
}

int cdbgp_channel_open(cdbgp_dests *shared, cdbgp_channel *channel, unsigned index)
{
    const cdbg_channel_desc *desc = &cdbgp_channel_table[index];
    channel->desc = desc;
    channel->assembly = NULL;
    // Compared with the requested bits, not the opened ones, so a shared destination that failed
    // is not tried again here. A channel with bits 6 would get own bits 4 and shared bits 2 when
    // standard output and standard error are shared.
    const uint32_t own_bits = desc->dest_bits & ~shared->requested;
    const uint32_t failed = cdbgp_dests_open(&channel->own, own_bits, desc->name);
    if (failed != 0)
    {
        cdbgp_print_raw(
            "INIT", "CDBG", CDBGP_LOCATION("../cdbg/src/qarn_cdbg_print", 231), "cdbgp_channel_open",
            "Initing dest bitpattern 0x%x for channel %d: failed dests bitpattern is 0x%x. Some debug "
            "output may not appear from this channel.",
            own_bits, (int)index, failed);
    }
    channel->shared_bits = desc->dest_bits & shared->opened;
    // The slot count is given as a power of two: 4 means 16 slots of 512 bytes, and 0 means a
    // single slot of 2048 for "qarn.spew".
    if (cutils_ring_init(&channel->ring, desc->slot_size, desc->log2_slots) != CUTILS_RING_OK)
    {
        cdbgp_dests_close(&channel->own);
        return CDBGP_FAILED;
    }
    if (desc->assembly_size != 0)
    {
        channel->assembly = static_cast<char *>(malloc(desc->assembly_size));
        if (channel->assembly == NULL || pthread_mutex_init(&channel->assembly_mutex, NULL) != 0)
        {
            // Covers both failures, since free accepts NULL. The pointer is cleared because a
            // non-NULL assembly is later taken to mean that its mutex exists.
            free(channel->assembly);
            channel->assembly = NULL;
            cutils_ring_term(&channel->ring);
            cdbgp_dests_close(&channel->own);
            return CDBGP_FAILED;
        }
    }
    // Set once everything is in place; cdbgp_channel_get and cdbgp_channel_close go by this flag.
    channel->open = true;
    return CDBGP_OK;
}

void cdbgp_channel_close(cdbgp_channel *channel)
{
    if (!channel->open)
    {
        return;
    }
    if (channel->assembly != NULL)
    {
        pthread_mutex_destroy(&channel->assembly_mutex);
        free(channel->assembly);
        channel->assembly = NULL;
    }
    cutils_ring_term(&channel->ring);
    cdbgp_dests_close(&channel->own);
    channel->open = false;
}

int cdbgp_print_init(void)
{
    cdbgp_channel_init(&shared_dests);
    for (unsigned index = 0; index < CDBG_CHANNEL_COUNT; ++index)
    {
        const int status = cdbgp_channel_open(&shared_dests, &channels[index], index);
        if (status != CDBGP_OK)
        {
            cdbgp_print_raw("INIT", "CDBG", CDBGP_LOCATION("../cdbg/src/qarn_cdbg_print", 282),
                            "cdbgp_print_init", "Initialization of CDBG channel %d failed (%d)", (int)index,
                            status);
            // The failed channel has cleaned up after itself, so closing starts one below it: a
            // failure at 2 closes 1 and then 0.
            while (index-- > 0)
            {
                cdbgp_channel_close(&channels[index]);
            }
            cdbgp_dests_close(&shared_dests);
            return status;
        }
    }
    return CDBGP_OK;
}

void cdbgp_print_term(void)
{
    for (unsigned index = CDBG_CHANNEL_COUNT; index-- > 0;)
    {
        // Channels go before the shared destinations they write to.
        cdbgp_channel_close(&channels[index]);
    }
    cdbgp_dests_close(&shared_dests);
}

cdbgp_channel *cdbgp_channel_get(unsigned index)
{
    return index < CDBG_CHANNEL_COUNT && channels[index].open ? &channels[index] : NULL;
}

cdbgp_dests *cdbgp_shared_dests(void)
{
    return &shared_dests;
}

// The slot belongs to the caller until cdbgp_channel_emit publishes it, so each begin needs its
// emit. On a channel with one slot, a thread that began a second message before emitting the first
// would wait here forever.
cdbgp_message cdbgp_message_begin(cdbgp_channel *channel)
{
    cutils_ring_slot *slot;
    while ((slot = cutils_ring_write_begin(&channel->ring)) == NULL)
    {
        /* Drop the oldest message kept as history to make room. */
        cutils_ring_slot *oldest = cutils_ring_read_begin(&channel->ring);
        if (oldest != NULL)
        {
            cutils_ring_read_end(&channel->ring, oldest);
        }
        else
        {
            sched_yield(); /* every slot is being written by another thread */
        }
    }
    cdbgp_message message = {channel, slot, static_cast<char *>(slot->data), (size_t)channel->ring.slot_size};
    message.data[0] = '\0';
    return message;
}

// "a\nb" becomes "a\r\nb\r\n", 6 characters. With size 6, "abcdef" is cut to "abc" plus the
// closing pair, which is 5 characters and the NUL.
size_t cdbgp_expand_crlf(char *destination, size_t size, const char *text, size_t length)
{
    if (size < 3)
    {
        if (size > 0)
        {
            destination[0] = '\0';
        }
        return 0;
    }
    const size_t limit = size - 1; /* room for the NUL */
    size_t out = 0;
    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] == '\n')
        {
            if (out + 2 > limit)
            {
                break;
            }
            destination[out++] = '\r';
            destination[out++] = '\n';
        }
        else
        {
            /* Keep room for the closing "\r\n". */
            if (out + 1 + 2 > limit)
            {
                break;
            }
            destination[out++] = text[i];
        }
    }
    // Text that already ended in a newline has its pair and gets no second one; empty text comes
    // out as "\r\n".
    if (out < 2 || destination[out - 2] != '\r' || destination[out - 1] != '\n')
    {
        if (out + 2 > limit)
        {
            out = limit - 2;
        }
        destination[out++] = '\r';
        destination[out++] = '\n';
    }
    destination[out] = '\0';
    return out;
}

int cdbgp_channel_emit(cdbgp_message *message, int length)
{
    char *data = message->data;
    const size_t size = message->size;
    size_t used;
    // The printing calls pass the result of cdbgp_msgbuf_finish, which has already placed a marker
    // and is below the slot size. These two branches serve callers that pass a raw formatting
    // result.
    if (length < 0)
    {
        used = place_marker(data, size, cutils_cstr_strnlen(data, size - 1), cdbgp_formatting_marker);
    }
    else if ((size_t)length >= size)
    {
        used = place_marker(data, size, size, cdbgp_truncated_marker);
    }
    else
    {
        used = (size_t)length;
    }
    if (used == 0 || data[used - 1] != '\n')
    {
        if (used + 1 < size)
        {
            data[used++] = '\n';
            data[used] = '\0';
        }
        else
        {
            // No room for another character, so the last one gives way: with size 512 and 511
            // used, index 510 becomes the newline.
            data[used - 1] = '\n';
        }
    }

    cdbgp_channel *channel = message->channel;
    const uint32_t all_bits = channel->own.opened | channel->shared_bits;
    int status = CDBGP_OK;
    if (channel->assembly != NULL)
    {
        // Channels with an assembly buffer have just one, so it is locked from before the first
        // write until the last. Such a channel therefore writes one message at a time.
        pthread_mutex_lock(&channel->assembly_mutex);
    }
    // Own destinations come before shared ones, and both are attempted. The status keeps the first
    // failure.
    if ((all_bits & ordinary_mask) != 0)
    {
        const int own_status =
            cdbgp_dests_write(&channel->own, channel->own.opened & ordinary_mask, data, used);
        const int shared_status =
            cdbgp_dests_write(&shared_dests, channel->shared_bits & ordinary_mask, data, used);
        status = own_status != CDBGP_OK ? own_status : shared_status;
    }
    if ((all_bits & testing_mask) != 0)
    {
        char local[CDBGP_LOCAL_ASSEMBLY_SIZE];
        char *assembly = channel->assembly != NULL ? channel->assembly : local;
        // Newlines grow by one character each: 511 characters from a 512-byte slot fit the
        // 563-byte local buffer with up to 51 newlines among them, and longer results are cut.
        const size_t assembly_size = channel->assembly != NULL ? channel->desc->assembly_size : sizeof(local);
        const size_t expanded = cdbgp_expand_crlf(assembly, assembly_size, data, used);
        int own_status =
            cdbgp_dests_write(&channel->own, channel->own.opened & testing_mask, assembly, expanded);
        int shared_status =
            cdbgp_dests_write(&shared_dests, channel->shared_bits & testing_mask, assembly, expanded);
        if (status == CDBGP_OK)
        {
            status = own_status != CDBGP_OK ? own_status : shared_status;
        }
    }
    if (channel->assembly != NULL)
    {
        pthread_mutex_unlock(&channel->assembly_mutex);
    }
    /* The slot stays in the ring as history until a writer reclaims it. */
    cutils_ring_write_end(&channel->ring, message->slot);
    return status;
}

void cdbgp_msgbuf_init(cdbgp_msgbuf *message, char *buffer, size_t size)
{
    message->buffer = buffer;
    message->position = 0;
    // Room includes the NUL. Position plus room stays equal to the buffer size through the
    // appends, and cdbgp_msgbuf_finish relies on that.
    message->room = size;
    message->result = 0;
    if (size != 0)
    {
        buffer[0] = '\0';
    }
}

void cdbgp_msgbuf_vprintf(cdbgp_msgbuf *message, const char *format, va_list args)
{
    // A formatting error sticks: later appends are ignored, so the text before it survives for the
    // marker.
    if (message->result < 0)
    {
        return;
    }
    const int wanted =
        cutils_cstr_vsnprintf(message->buffer + message->position, message->room, format, args);
    if (wanted < 0)
    {
        message->result = wanted;
        return;
    }
    // Counts the characters wanted, including those that did not fit, so that truncation can be
    // recognized at the end.
    message->result += wanted;
    // One byte stays back for the NUL. With room 8 and 12 characters wanted, 7 are stored, room
    // drops to 1 and the result grows by 12; further appends then store nothing but still count.
    const size_t stored = message->room == 0                   ? 0
                          : (size_t)wanted < message->room - 1 ? (size_t)wanted
                                                               : message->room - 1;
    message->position += stored;
    message->room -= stored;
}

void cdbgp_msgbuf_printf(cdbgp_msgbuf *message, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    cdbgp_msgbuf_vprintf(message, format, args);
    va_end(args);
}

// Goes through "%s", so percent signs in the text are not taken as conversions.
void cdbgp_print_append(cdbgp_msgbuf *message, const char *text)
{
    cdbgp_msgbuf_printf(message, "%s", text);
}

// Call it once, after the last append. A buffer of 512 holds a result of 511 unchanged; from 512
// on, the truncation marker replaces the tail and the length becomes 511.
int cdbgp_msgbuf_finish(cdbgp_msgbuf *message)
{
    const size_t capacity = message->position + message->room;
    if (message->result < 0)
    {
        message->result =
            (int)place_marker(message->buffer, capacity, message->position, cdbgp_formatting_marker);
    }
    else if ((size_t)message->result >= capacity)
    {
        message->result = (int)place_marker(message->buffer, capacity, capacity, cdbgp_truncated_marker);
    }
    return message->result;
}

void cdbgp_print_raw(const char *kind, const char *module, const char *location, const char *function,
                     const char *format, ...)
{
    // A stack buffer, so that a diagnostic needs neither the heap nor a ring slot. Longer messages
    // are cut and marked.
    char buffer[1024];
    cdbgp_msgbuf message;
    cdbgp_msgbuf_init(&message, buffer, sizeof(buffer));
    va_list args;
    va_start(args, format);
    format_header_message(&message, kind, module, location, function, format, args);
    va_end(args);
    cdbgp_msgbuf_finish(&message);
    fputs(buffer, stderr);
    fflush(stderr);
}

int cdbgp_print_header_message(unsigned channel, const char *kind, const char *module, const char *location,
                               const char *function, const char *format, ...)
{
    // Also refuses a message printed by the thread that is still starting cdbg, and a channel
    // number outside 0 to 3.
    if (cdbgp_init() != CDBGP_OK || cdbgp_channel_get(channel) == NULL)
    {
        return CDBGP_FAILED;
    }
    cdbgp_message slot = cdbgp_message_begin(cdbgp_channel_get(channel));
    cdbgp_msgbuf message;
    // Formats straight into the ring slot, so the slot size limits header and message together.
    cdbgp_msgbuf_init(&message, slot.data, slot.size);
    va_list args;
    va_start(args, format);
    format_header_message(&message, kind, module, location, function, format, args);
    va_end(args);
    return cdbgp_channel_emit(&slot, cdbgp_msgbuf_finish(&message));
}

int cdbg_print_error(const char *format, ...)
{
    if (cdbgp_init() != CDBGP_OK)
    {
        return CDBGP_FAILED;
    }
    // No NULL check is needed, because a successful cdbgp_init has opened the four channels.
    cdbgp_message slot = cdbgp_message_begin(cdbgp_channel_get(CDBG_CHANNEL_ERR));
    cdbgp_msgbuf message;
    cdbgp_msgbuf_init(&message, slot.data, slot.size);
    va_list args;
    va_start(args, format);
    cdbgp_msgbuf_vprintf(&message, format, args);
    va_end(args);
    // The newline is added by cdbgp_channel_emit, and only if the message does not already end in
    // one.
    return cdbgp_channel_emit(&slot, cdbgp_msgbuf_finish(&message));
}
