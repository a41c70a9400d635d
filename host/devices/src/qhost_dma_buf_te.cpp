/* Stand-in for the dma-buf test exporter device node and the buffers it hands out.
 *
 * The device descriptor is an empty memfd; each buffer is a memfd of whole pages, so it is
 * zeroed, mappable shared, outlives the device descriptor and reports its size through
 * lseek(SEEK_END) natively.
 *
 * Knobs, read when the device is opened (they govern that device session and the buffers
 * allocated through it):
 *   QHOST_DMA_BUF_TE_ABSENT=1          the node does not exist (open fails with ENOENT)
 *   QHOST_DMA_BUF_TE_BAD_ACK=1         the handshake answers with a wrong word
 *   QHOST_DMA_BUF_TE_HANDSHAKE_FAIL=1  the handshake ioctl fails (EINVAL)
 *   QHOST_DMA_BUF_TE_ALLOC_FAIL=1      every allocation fails (ENOMEM)
 *   QHOST_DMA_BUF_TE_ALLOC_FAIL_AT=N   the Nth allocation of the session fails (ENOMEM)
 *   QHOST_DMA_BUF_TE_MAP_FAIL=1        mmap of its buffers fails (ENOMEM)
 *   QHOST_DMA_BUF_TE_SYNC_FAIL=1       the sync ioctl on its buffers fails (EINVAL) */

#include "qhost_device.h"
#include "qhost_dma_buf_te_query.h"

#include "qarn_tpi_dma_buf_te.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

// The device node and the buffers it hands out are served by this one model, and the object's kind
// tells them apart in each hook. It is declared ahead of its definition because the allocation
// path registers new buffers with it, while the definition must come after the hooks it lists.
extern const qhost_model qhost_dma_buf_te_model;

namespace
{

const char qhostp_dbt_name[] = "dma_buf_te";

/* A buffer larger than this is refused like an exhausted exporter would. */
const uint64_t qhostp_dbt_max_bytes = 1ull << 34;

enum qhostp_dbt_kind
{
    QHOSTP_DBT_DEVICE,
    QHOSTP_DBT_BUFFER,
};

// State behind a simulated descriptor, for a device session or for a buffer. A buffer holds its
// own copy of the session knobs and no pointer back to the device, so it stays valid after the
// device object is deleted.
struct qhostp_dbt_object
{
    qhostp_dbt_kind kind;
    /* Duplicates share the object; it goes with the last of them. */
    std::atomic<int> descriptors{1};
    /* Session knobs, copied into every buffer of the session. */
    bool bad_ack;
    bool handshake_fail;
    bool alloc_fail;
    // Ordinal of the allocation to refuse. Attempts are numbered from 1, so the default 0 never
    // matches.
    long long alloc_fail_at;
    bool map_fail;
    bool sync_fail;
    /* Device. */
    bool acknowledged;
    // Counts every attempt that carries a request, including those refused, so that the ordinal
    // knob can be matched against it.
    std::atomic<long long> allocation_attempts{0};
    /* Buffer. */
    uint64_t size;
    // Starts not yet balanced by an end. It is kept at 0 or above and checked when the last
    // descriptor goes.
    std::atomic<long long> open_syncs{0};
};

// Process-wide totals read by the stats call. The live and open fields count objects or mappings
// that exist now, and the others only grow. They are atomic because the hooks run without a core
// lock and this model has no lock of its own.
struct qhostp_dbt_counters
{
    std::atomic<uint32_t> devices_open{0};
    std::atomic<uint32_t> device_opens{0};
    std::atomic<uint32_t> handshakes{0};
    std::atomic<uint32_t> buffers_live{0};
    std::atomic<uint32_t> mappings_live{0};
    std::atomic<uint64_t> allocations{0};
    std::atomic<uint64_t> last_pages{0};
    std::atomic<uint64_t> sync_starts{0};
    std::atomic<uint64_t> sync_ends{0};
} qhostp_dbt_counters_data;

int qhostp_dbt_fail(int error)
{
    errno = error;
    return -1;
}

bool qhostp_dbt_match(const char *path)
{
    return strcmp(path, QARN_TPI_DMA_BUF_TE_PATH) == 0;
}

int qhostp_dbt_open(const char *, int flags, void **state)
{
    if (qhost_knob_on("QHOST_DMA_BUF_TE_ABSENT"))
    {
        return qhostp_dbt_fail(ENOENT);
    }
    // Close-on-exec is the only open flag carried over to the memfd.
    int fd = memfd_create("qhost-dma_buf_te", (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0);
    if (fd < 0)
    {
        return -1;
    }
    qhostp_dbt_object *device = new qhostp_dbt_object;
    device->kind = QHOSTP_DBT_DEVICE;
    device->bad_ack = qhost_knob_on("QHOST_DMA_BUF_TE_BAD_ACK");
    device->handshake_fail = qhost_knob_on("QHOST_DMA_BUF_TE_HANDSHAKE_FAIL");
    device->alloc_fail = qhost_knob_on("QHOST_DMA_BUF_TE_ALLOC_FAIL");
    device->alloc_fail_at = qhost_knob_integer("QHOST_DMA_BUF_TE_ALLOC_FAIL_AT", 0);
    device->map_fail = qhost_knob_on("QHOST_DMA_BUF_TE_MAP_FAIL");
    device->sync_fail = qhost_knob_on("QHOST_DMA_BUF_TE_SYNC_FAIL");
    device->acknowledged = false;
    device->size = 0;
    *state = device;
    qhostp_dbt_counters_data.devices_open++;
    qhostp_dbt_counters_data.device_opens++;
    return fd;
}

// The failure knob is tested before the word, so a session told to fail records no violation even
// for a wrong enquiry.
int qhostp_dbt_version(qhostp_dbt_object *device, qarn_tpi_dma_buf_te_version *version)
{
    if (version == nullptr)
    {
        return qhostp_dbt_fail(EFAULT);
    }
    if (device->handshake_fail)
    {
        return qhostp_dbt_fail(EINVAL);
    }
    if (version->word != QARN_TPI_DMA_BUF_TE_ENQUIRY)
    {
        qhost_report_violation(qhostp_dbt_name, "version request with word 0x%08x", version->word);
        return qhostp_dbt_fail(EINVAL);
    }
    // With the bad-ack knob the ioctl still returns 0 and only the word is wrong, the complement
    // of the expected one. The caller has to compare the word to notice, and the session stays
    // unacknowledged.
    version->word =
        device->bad_ack ? ~QARN_TPI_DMA_BUF_TE_ACKNOWLEDGEMENT : QARN_TPI_DMA_BUF_TE_ACKNOWLEDGEMENT;
    version->version_major = 1;
    version->version_minor = 0;
    if (!device->bad_ack)
    {
        device->acknowledged = true;
        qhostp_dbt_counters_data.handshakes++;
    }
    return 0;
}

int qhostp_dbt_alloc(qhostp_dbt_object *device, const qarn_tpi_dma_buf_te_alloc *request)
{
    if (request == nullptr)
    {
        return qhostp_dbt_fail(EFAULT);
    }
    // Skipping the handshake is recorded but does not stop the allocation, so the caller's run
    // goes on and the mistake shows in the report.
    if (!device->acknowledged)
    {
        qhost_report_violation(qhostp_dbt_name, "allocation before an acknowledged version handshake");
    }
    // Counted before the request is checked, so a zero-page request uses up a number. With
    // ALLOC_FAIL_AT=2, a zero-page request fails with EINVAL and the valid one after it fails with
    // ENOMEM.
    long long attempt = ++device->allocation_attempts;
    uint64_t page_size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    if (request->page_count == 0)
    {
        return qhostp_dbt_fail(EINVAL);
    }
    // Dividing the limit keeps the multiplication below from overflowing for a huge page count.
    // With 4096-byte pages the limit is 2^34 / 4096 = 4194304 pages: that many pass, one more is
    // refused.
    if (device->alloc_fail || attempt == device->alloc_fail_at ||
        request->page_count > qhostp_dbt_max_bytes / page_size)
    {
        return qhostp_dbt_fail(ENOMEM);
    }
    uint64_t size = request->page_count * page_size;
    int fd = memfd_create("qhost-dma_buf_te-buffer", MFD_CLOEXEC);
    if (fd < 0)
    {
        return -1;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0)
    {
        // Saved first because the close may overwrite errno.
        int error = errno;
        qhost_real()->close(fd);
        return qhostp_dbt_fail(error);
    }
    qhostp_dbt_object *buffer = new qhostp_dbt_object;
    buffer->kind = QHOSTP_DBT_BUFFER;
    buffer->bad_ack = device->bad_ack;
    buffer->handshake_fail = device->handshake_fail;
    buffer->alloc_fail = device->alloc_fail;
    buffer->alloc_fail_at = device->alloc_fail_at;
    buffer->map_fail = device->map_fail;
    buffer->sync_fail = device->sync_fail;
    buffer->acknowledged = false;
    buffer->size = size;
    // From here the core owns the table entry, and the object is freed by the close hook when its
    // last descriptor goes. Everything in the buffer must be filled in before this call, since
    // hooks can reach it afterwards.
    qhost_fd_add(fd, &qhost_dma_buf_te_model, buffer);
    qhostp_dbt_counters_data.buffers_live++;
    qhostp_dbt_counters_data.allocations++;
    qhostp_dbt_counters_data.last_pages = request->page_count;
    return fd;
}

int qhostp_dbt_sync(int fd, qhostp_dbt_object *buffer, const qarn_tpi_dma_buf_sync *sync)
{
    if (sync == nullptr)
    {
        return qhostp_dbt_fail(EFAULT);
    }
    const uint64_t known =
        QARN_TPI_DMA_BUF_SYNC_READ | QARN_TPI_DMA_BUF_SYNC_WRITE | QARN_TPI_DMA_BUF_SYNC_END;
    // A request needs at least one direction bit and no bit outside the known set. This test comes
    // before the failure knob, so malformed flags are recorded as a violation in either case.
    if ((sync->flags & ~known) != 0 || (sync->flags & QARN_TPI_DMA_BUF_SYNC_START_RW) == 0)
    {
        qhost_report_violation(qhostp_dbt_name, "sync on fd %d with flags 0x%llx", fd,
                               static_cast<unsigned long long>(sync->flags));
        return qhostp_dbt_fail(EINVAL);
    }
    if (buffer->sync_fail)
    {
        return qhostp_dbt_fail(EINVAL);
    }
    // A start has no bit of its own; it is the absence of the END bit.
    if ((sync->flags & QARN_TPI_DMA_BUF_SYNC_END) == 0)
    {
        buffer->open_syncs++;
        qhostp_dbt_counters_data.sync_starts++;
    }
    else
    {
        // An unmatched end takes the count from 0 to -1, so it is put back to 0 to keep later
        // pairs balanced. The call still succeeds and counts as an end; only the violation tells
        // it apart.
        if (--buffer->open_syncs < 0)
        {
            buffer->open_syncs++;
            qhost_report_violation(qhostp_dbt_name, "sync end without a start on fd %d", fd);
        }
        qhostp_dbt_counters_data.sync_ends++;
    }
    return 0;
}

int qhostp_dbt_ioctl(int fd, void *state, unsigned long request, void *arg)
{
    qhostp_dbt_object *object = static_cast<qhostp_dbt_object *>(state);
    if (object->kind == QHOSTP_DBT_DEVICE)
    {
        switch (request)
        {
        case QARN_TPI_DMA_BUF_TE_IOCTL_VERSION:
            return qhostp_dbt_version(object, static_cast<qarn_tpi_dma_buf_te_version *>(arg));
        case QARN_TPI_DMA_BUF_TE_IOCTL_ALLOC:
            return qhostp_dbt_alloc(object, static_cast<const qarn_tpi_dma_buf_te_alloc *>(arg));
        default:
            return qhostp_dbt_fail(ENOTTY);
        }
    }
    if (request == QARN_TPI_DMA_BUF_IOCTL_SYNC)
    {
        return qhostp_dbt_sync(fd, object, static_cast<const qarn_tpi_dma_buf_sync *>(arg));
    }
    return qhostp_dbt_fail(ENOTTY);
}

void *qhostp_dbt_mmap(int fd, void *state, void *addr, size_t length, int prot, int flags, off_t offset)
{
    qhostp_dbt_object *object = static_cast<qhostp_dbt_object *>(state);
    if (object->kind == QHOSTP_DBT_DEVICE)
    {
        errno = ENODEV;
        return MAP_FAILED;
    }
    if (object->map_fail)
    {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    // The offset is compared first so that the subtraction cannot wrap. For an 8192-byte buffer at
    // offset 4096, a length of 4096 passes and 4097 is refused.
    if (offset < 0 || static_cast<uint64_t>(offset) > object->size ||
        length > object->size - static_cast<uint64_t>(offset))
    {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void *result = qhost_real()->mmap(addr, length, prot, flags, fd, offset);
    if (result != MAP_FAILED)
    {
        qhostp_dbt_counters_data.mappings_live++;
    }
    return result;
}

// Works on the global counter alone, because the state is NULL once the descriptor that made the
// mapping has been closed.
void qhostp_dbt_munmap(int, void *, void *, size_t)
{
    qhostp_dbt_counters_data.mappings_live--;
}

// Both descriptors point at one object, so the count must rise here for each close to have its own
// share to give back.
bool qhostp_dbt_dup(int, void *state, int, void **new_state)
{
    static_cast<qhostp_dbt_object *>(state)->descriptors++;
    *new_state = state;
    return true;
}

// Only the last descriptor of an object releases it. The open and live counters therefore drop
// once per object, however many duplicates it had.
void qhostp_dbt_close(int fd, void *state)
{
    qhostp_dbt_object *object = static_cast<qhostp_dbt_object *>(state);
    if (--object->descriptors > 0)
    {
        return;
    }
    if (object->kind == QHOSTP_DBT_DEVICE)
    {
        qhostp_dbt_counters_data.devices_open--;
    }
    else
    {
        // Judged at the last close, since a start made through one duplicate may be ended through
        // another.
        if (object->open_syncs != 0)
        {
            qhost_report_violation(qhostp_dbt_name, "fd %d closed with %lld sync starts not ended", fd,
                                   object->open_syncs.load());
        }
        qhostp_dbt_counters_data.buffers_live--;
    }
    delete object;
}

} // namespace

extern const qhost_model qhost_dma_buf_te_model = {
    qhostp_dbt_name,   /* name */
    qhostp_dbt_match,  /* match */
    qhostp_dbt_open,   /* open */
    qhostp_dbt_ioctl,  /* ioctl */
    qhostp_dbt_mmap,   /* mmap */
    qhostp_dbt_munmap, /* munmap */
    nullptr,           /* read */
    nullptr,           /* write */
    nullptr,           /* lseek */
    qhostp_dbt_dup,    /* dup */
    qhostp_dbt_close,  /* close */
    nullptr,           /* fstat */
    nullptr,           /* report */
};

// Each counter is loaded separately, so a snapshot taken while other threads use the model may mix
// moments. The violation count comes from the core and is not kept by this model.
extern "C" __attribute__((visibility("default"))) void
qhost_dma_buf_te_get_stats(qhost_dma_buf_te_stats *stats)
{
    const qhostp_dbt_counters &c = qhostp_dbt_counters_data;
    stats->devices_open = c.devices_open;
    stats->device_opens = c.device_opens;
    stats->handshakes = c.handshakes;
    stats->buffers_live = c.buffers_live;
    stats->mappings_live = c.mappings_live;
    stats->violations = qhost_violation_count();
    stats->allocations = c.allocations;
    stats->last_pages = c.last_pages;
    stats->sync_starts = c.sync_starts;
    stats->sync_ends = c.sync_ends;
}
