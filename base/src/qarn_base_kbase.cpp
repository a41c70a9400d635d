/* Requests on an open context: job submission, job events, GPU memory and time
 * information. */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "qarn_base_internal.h"
#include "cdbg.h"
#include "osu.h"
#include "osu_arch.h"

namespace
{

// Calls here fill an argument structure, send it to the context's device descriptor and turn the
// answer into a status, an event count or a handle. A memory handle is an address with tag bits
// ORed into it: allocation and import set the tags from what was granted, base_mem_free picks its
// release path from them, and this mask strips them before the address is used again. Events come
// from the same descriptor: base_jd_event_wait_v2 polls it, then basep_event_read takes whole
// events from it.
const uint64_t basep_handle_address_mask = ~(uint64_t)BASE_MEM_HANDLE_TAG_MASK;

// Takes the result of the request just made, with no library call in between, because errno is
// read only here. A result other than -1 counts as success.
int basep_request_status(int result)
{
    return result == -1 ? basep_status_from_errno(errno) : BASE_OK;
}

/* Tags every handle carries for what the kernel granted. */
uint64_t basep_granted_tags(uint64_t granted)
{
    // The low two granted bits are the CPU access bits, the same two that basep_map_gpu_memory
    // hands to mmap. A grant of 3, read and write, becomes 3 shifted up into the handle's access
    // field.
    uint64_t tags = (granted & 3u) << BASE_MEM_HANDLE_ACCESS_SHIFT;
    if (granted & BASE_MEM_COHERENT_MASK)
    {
        tags |= BASE_MEM_HANDLE_COHERENT;
    }
    if (granted & BASE_MEM_CPU_CACHED)
    {
        tags |= BASE_MEM_HANDLE_CPU_CACHED;
    }
    return tags;
}

int basep_mem_free_request(basep_device *device, uint64_t gpu_addr)
{
    struct basep_ioctl_mem_free argument = {gpu_addr};
    return basep_request_status(ioctl(device->fd, BASEP_IOCTL_MEM_FREE, &argument));
}

// The GPU address serves as the mmap offset, which tells the device what to map. Granted bits 1
// and 2 have the values of PROT_READ and PROT_WRITE, so the mapping gets just the access that was
// granted. Callers test for NULL, not for MAP_FAILED.
void *basep_map_gpu_memory(basep_device *device, uint64_t pages, uint64_t granted, uint64_t gpu_addr)
{
    void *address =
        mmap(NULL, pages * BASEP_PAGE_SIZE, (int)(granted & 3u), MAP_SHARED, device->fd, (off_t)gpu_addr);
    return address == MAP_FAILED ? NULL : address;
}

} // namespace

int basep_context_event_fd(const base_context *context)
{
    return basep_device_fd(&context->device);
}

int basep_ioctl_job_submit(basep_device *device, struct basep_ioctl_job_submit *argument)
{
    return ioctl(device->fd, BASEP_IOCTL_JOB_SUBMIT, argument);
}

int basep_ioctl_post_term(basep_device *device)
{
    return ioctl(device->fd, BASEP_IOCTL_POST_TERM);
}

int basep_ioctl_mem_sync(basep_device *device, struct basep_ioctl_mem_sync *argument)
{
    return ioctl(device->fd, BASEP_IOCTL_MEM_SYNC, argument);
}

int basep_ioctl_time_info(basep_device *device, union basep_ioctl_get_time_info *argument)
{
    return ioctl(device->fd, BASEP_IOCTL_GET_TIME_INFO, argument);
}

int base_jd_submit(base_context *context, const base_jd_atom *atoms, uint32_t count)
{
    // The atoms go by address, so the array must stay readable until the request returns; the size
    // of one atom travels with the count.
    struct basep_ioctl_job_submit argument = {(uint64_t)(uintptr_t)atoms, count, sizeof(base_jd_atom)};
    return basep_request_status(basep_ioctl_job_submit(&context->device, &argument));
}

namespace
{

/* The device will deliver nothing more: the caller gets the end-of-events event. */
uint32_t basep_event_delivery_ended(base_jd_event *events, uint32_t count)
{
    // base_jd_event_wait_v2 can get here with a count of zero, and then there is no room for the
    // event.
    if (count == 0)
    {
        return 0;
    }
    events[0] = base_jd_event{};
    events[0].event_code = BASE_JD_EVENT_TERMINATED;
    return 1;
}

} // namespace

uint32_t basep_event_read(base_context *context, base_jd_event *events, uint32_t count)
{
    // Set ahead of the count test, so even a call that asks for no events marks the context.
    context->events_read = 1;
    if (count == 0)
    {
        return 0;
    }
    const ssize_t bytes =
        read(basep_context_event_fd(context), events, (size_t)count * sizeof(base_jd_event));
    if (bytes > 0)
    {
        // The byte count becomes a number of whole events: a read of twice the event size gives 2.
        return (uint32_t)((size_t)bytes / sizeof(base_jd_event));
    }
    if (bytes == 0)
    {
        return basep_event_delivery_ended(events, count); /* end of file: the device is gone */
    }
    // Kept in a local because perror may change errno before the later tests.
    const int error = errno;
    /* Nothing was read, and events may still come: the caller waits again. */
    if (error == EINTR)
    {
        return 0;
    }
    if (error == EAGAIN)
    {
        perror("reading from event semaphore fd, events in queue and semaphore count probably out of sync");
        return 0;
    }
    // A closed descriptor or broken pipe ends delivery without a message. Other errors are printed
    // first, then end it in the same way.
    if (error != EBADF && error != EPIPE)
    {
        perror("read");
    }
    return basep_event_delivery_ended(events, count);
}

uint32_t base_jd_event_wait_v2(base_context *context, base_jd_event *events, uint32_t count)
{
    const int fd = basep_context_event_fd(context);
    if (fd == -1)
    {
        return 0;
    }
    pollfd wait = {fd, POLLIN, 0};
    int polled;
    do
    {
        // The timeout of -1 waits without limit. A signal that interrupts the wait starts it again
        // instead of reaching the caller.
        polled = poll(&wait, 1, -1);
    } while (polled == -1 && errno == EINTR);
    if (polled == -1)
    {
        cdbgp_print_header_message(CDBG_CHANNEL_ERR, "ERROR", "BASE",
                                   "In file: ../base/src/qarn_base_kbase  line: 404", "base_jd_event_wait_v2",
                                   "Error polling for CMAR events, error no %d", errno);
        osu_abort();
    }
    // POLLIN is tested before the hang-up bits: when both are set, the events still queued are
    // read first, and the end of delivery is reported by a later call.
    if (!(wait.revents & POLLIN))
    {
        /* Hung up or in error with nothing to read: waiting again would return at once, for
         * ever. */
        if (wait.revents & (POLLHUP | POLLERR | POLLNVAL))
        {
            return basep_event_delivery_ended(events, count);
        }
        return 0;
    }
    return basep_event_read(context, events, count);
}

int base_jd_event_term(base_context *context)
{
    // Set before the request, so whatever the notification sets off already finds the context
    // marked.
    context->terminating = 1;
    if (basep_ioctl_post_term(&context->device) != 0)
    {
        cdbgp_print_header_message(
            2, "ERROR", "BASE", "In file: ../base/src/qarn_base_kbase  line: 361", "base_jd_event_term",
            "Could not notify message handler of driver termination. As a result, your "
            "application may not terminate properly.");
        osu_abort();
    }
    return BASE_OK;
}

uint64_t basep_mem_flags_to_kernel(uint64_t flags)
{
    // Bits 14, 30 and 31 are dropped from the request, and bit 4 brings bit 2 with it. Flags of
    // 0x4010 lose bit 14, leaving 0x10, and become 0x14.
    uint64_t kernel = flags & ~((1ull << 14) | (1ull << 30) | (1ull << 31));
    if (flags & (1ull << 4))
    {
        kernel |= 1ull << 2;
    }
    return kernel;
}

uint64_t base_mem_alloc(base_context *context, uint64_t pages, uint64_t pages2, uint64_t value3,
                        uint64_t flags)
{
    // With the import flag the memory comes from a descriptor instead of an allocation request,
    // and the page arguments are not used. The descriptor is closed whether or not the import
    // worked, so the returned handle must not depend on it.
    if (flags & BASE_MEM_IMPORT)
    {
        int fd = osup_get_import_fd();
        if (fd < 0)
        {
            return 0;
        }
        const uint64_t handle = base_mem_import(context, 2, &fd, flags, 0, NULL);
        osu_close_fd(fd);
        return handle;
    }

    basep_ioctl_mem_alloc argument = {};
    argument.in.pages = pages;
    argument.in.pages2 = pages2;
    argument.in.value3 = value3;
    argument.in.flags = basep_mem_flags_to_kernel(flags);
    if (ioctl(context->device.fd, BASEP_IOCTL_MEM_ALLOC, &argument) == -1)
    {
        return 0;
    }
    const uint64_t granted = argument.out.flags;
    const uint64_t gpu_addr = argument.out.gpu_addr;
    uint64_t tags = basep_granted_tags(granted);
    if (granted & BASE_MEM_NEEDS_SYNC)
    {
        tags |= BASE_MEM_HANDLE_NEEDS_SYNC;
    }
    // Without CPU access the handle carries the GPU address and no ownership tag, which sends
    // base_mem_free to the free request instead of munmap.
    if (!(granted & BASE_MEM_CPU_MAPPED))
    {
        return gpu_addr | tags | BASE_MEM_HANDLE_ALWAYS;
    }
    void *cpu_addr = basep_map_gpu_memory(&context->device, pages, granted, gpu_addr);
    if (cpu_addr == NULL)
    {
        // No mapping exists whose removal could release the memory, so it has to be given back by
        // request or it would stay allocated.
        basep_mem_free_request(&context->device, gpu_addr);
        return 0;
    }
    // mmap returns page-aligned addresses, so the low bits are zero and tags can be ORed in and
    // masked off again without changing the address.
    return (uint64_t)(uintptr_t)cpu_addr | tags | BASE_MEM_HANDLE_ALWAYS | BASE_MEM_HANDLE_CPU_MAPPED |
           BASE_MEM_HANDLE_OWNS_MAPPING;
}

int base_mem_free(base_context *context, uint64_t handle, uint64_t pages)
{
    // The page count must be that of the mapping: the pages given to base_mem_alloc, or the count
    // base_mem_import stored through pages_out. A smaller count would leave the rest mapped.
    if (handle & BASE_MEM_HANDLE_OWNS_MAPPING)
    {
        /* The mapping holds the memory: unmapping it releases it. */
        return munmap((void *)(uintptr_t)(handle & basep_handle_address_mask), pages * BASEP_PAGE_SIZE);
    }
    return basep_mem_free_request(&context->device, handle & basep_handle_address_mask);
}

uint64_t base_mem_import(base_context *context, uint32_t handle_type, const void *handle_addr, uint64_t flags,
                         uint32_t pad, uint64_t *pages_out)
{
    basep_ioctl_mem_import argument = {};
    argument.in.flags = (uint32_t)flags;
    argument.in.handle_addr = (uint64_t)(uintptr_t)handle_addr;
    argument.in.type = handle_type;
    argument.in.pad = pad;
    if (ioctl(context->device.fd, BASEP_IOCTL_MEM_IMPORT, &argument) == -1)
    {
        return 0;
    }
    const uint64_t granted = argument.out.flags;
    const uint64_t gpu_addr = argument.out.gpu_addr;
    const uint64_t pages = argument.out.pages;
    uint64_t address = gpu_addr;
    uint64_t tags = 0;
    // Either flag calls for a mapping, and its size is the page count the kernel reported, since
    // the caller passes none.
    if (granted & (BASE_MEM_CPU_MAPPED | BASE_MEM_IMPORT_MAPPED))
    {
        void *cpu_addr = basep_map_gpu_memory(&context->device, pages, granted, gpu_addr);
        if (cpu_addr == NULL)
        {
            basep_mem_free_request(&context->device, gpu_addr);
            return 0;
        }
        address = (uint64_t)(uintptr_t)cpu_addr;
        // Both cases are released by munmap, so both own the mapping; only memory granted as CPU
        // mapped is also tagged so.
        tags = (granted & BASE_MEM_CPU_MAPPED) ? (BASE_MEM_HANDLE_OWNS_MAPPING | BASE_MEM_HANDLE_CPU_MAPPED)
                                               : BASE_MEM_HANDLE_OWNS_MAPPING;
    }
    else if (gpu_addr == 0)
    {
        // The GPU address would become the handle here, and zero is what callers take as failure.
        return 0;
    }
    if (pages_out != NULL)
    {
        *pages_out = pages;
    }
    return address | tags | basep_granted_tags(granted) | BASE_MEM_HANDLE_ALWAYS | BASE_MEM_HANDLE_IMPORTED;
}

int base_mem_sync(base_context *context, uint64_t handle, void *cpu_addr, uint64_t size)
{
    struct basep_ioctl_mem_sync argument = {};
    // The kernel gets the bare address, without tags; cpu_addr and size select the range, and the
    // operation is fixed to a clean.
    argument.handle = handle & basep_handle_address_mask;
    argument.cpu_addr = (uint64_t)(uintptr_t)cpu_addr;
    argument.size = size;
    argument.type = BASE_MEM_SYNC_TYPE_CLEAN;
    return basep_request_status(basep_ioctl_mem_sync(&context->device, &argument));
}

int base_time_info_get(base_context *context, uint32_t flags, base_time_info *result)
{
    // Source flags alone ask for nothing and fail, as does naming both sources at once. With
    // neither source flag the values are read locally.
    const uint32_t asked = flags & (BASE_TIME_MONOTONIC | BASE_TIME_GPU_TIMESTAMP | BASE_TIME_GPU_CYCLES);
    if (asked == 0 || ((flags & BASE_TIME_FROM_KERNEL) && (flags & BASE_TIME_NOT_KERNEL)))
    {
        return BASE_ERROR_FAILURE;
    }
    if (flags & BASE_TIME_FROM_KERNEL)
    {
        basep_ioctl_get_time_info argument = {};
        argument.in.flags = asked;
        const int status = basep_request_status(basep_ioctl_time_info(&context->device, &argument));
        if (status != BASE_OK)
        {
            return status;
        }
        // The argument is a union, so the reply may have overwritten the request flags; the local
        // copy decides which results are stored. Fields not asked for keep their old values.
        if (asked & BASE_TIME_MONOTONIC)
        {
            result->sec = argument.out.sec;
            result->nsec = argument.out.nsec;
        }
        if (asked & BASE_TIME_GPU_TIMESTAMP)
        {
            result->gpu_timestamp = argument.out.gpu_timestamp;
        }
        if (asked & BASE_TIME_GPU_CYCLES)
        {
            result->gpu_cycles = argument.out.gpu_cycles;
        }
        return BASE_OK;
    }

    int status = BASE_OK;
    if (asked & BASE_TIME_MONOTONIC)
    {
        timespec now;
        // The raw clock is not slewed by time adjustment. If it fails, the counter below is still
        // read when asked for, and the failure is returned at the end.
        if (clock_gettime(CLOCK_MONOTONIC_RAW, &now) != 0)
        {
            status = BASE_ERROR_FAILURE;
        }
        else
        {
            result->sec = (uint64_t)now.tv_sec;
            result->nsec = (uint32_t)now.tv_nsec;
        }
    }
    if (asked & BASE_TIME_GPU_TIMESTAMP)
    {
        result->gpu_timestamp = osu_arch_counter_read();
    }
    return status;
}
