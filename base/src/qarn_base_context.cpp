/* Base context: choice of the device instance, the creation stages and their undoing,
 * teardown, and the process-wide registry of open device descriptors. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qarn_base_internal.h"
#include "cdbg.h"
#include "cutils_cstr.h"
#include "cutils_dlist.h"
#include "osu.h"

// Opens a GPU device for a context in ordered stages, undoes the finished stages when a later one
// fails, and chooses the device number when the environment gives none. base_context_init runs
// each attempt through basep_context_init_instance, whose stage number both indexes these names
// and tells basep_context_undo_stages how far to unwind. A descriptor that passed the handshake
// enters one mutex-guarded, process-wide list; from then on it is closed through that list, and a
// forked child can drop its inherited copies. Teardown releases the tracking page first and the
// descriptor after it.
const char *const basep_init_stage_names[6] = {
    "opening of kernel driver",          "initializing of kernel context flags",
    "memory mapping of tracking handle", "allocation of GPU properties",
    "DDK compatibility check",           "an invalid initialization state",
};

namespace
{

struct basep_fd_node
{
    // Must stay the first member: the list walks cast a link pointer straight back to its node.
    cutils_dlist_node link;
    int fd;
};

struct basep_fd_registry
{
    cutils_dlist list;
    pthread_mutex_t mutex;
    // Set once the list is initialised and the fork handler is installed; both happen in the first
    // successful add, under the mutex.
    bool atfork_registered;
};

// The empty initialiser leaves the first link null, so a walk before any add finds no nodes.
basep_fd_registry basep_registry = {{}, PTHREAD_MUTEX_INITIALIZER, false};

/* The setting is at most ten characters; a longer one is refused rather than cut. */
const size_t basep_instance_buffer_size = 11;

/* QARN_INSTANCE must be a whole number: the parser has to take at least one digit and
 * reach the end of the text, and the text must not have been cut by the buffer. */
bool basep_instance_parse(const char *text, int length, uint32_t *instance)
{
    // Eleven bytes hold ten characters and the terminator, so "4294967295" fits, while a length of
    // 11 or more means the text was cut. An empty value has length 0 and is refused as well.
    if (length <= 0 || (size_t)length >= basep_instance_buffer_size)
    {
        return false;
    }
    char *end = NULL;
    if (osu_strtou32(instance, text, &end, 10) != 0)
    {
        return false;
    }
    if (end == NULL || *end != '\0')
    {
        return false;
    }
    // Reaching the end of the text does not by itself prove that a digit was read, so the consumed
    // part is searched for one.
    for (const char *p = text; p < end; p++)
    {
        if (*p >= '0' && *p <= '9')
        {
            return true;
        }
    }
    return false;
}

} // namespace

// Folds errno values into the base status codes; anything but ENOMEM and EBUSY becomes the general
// failure.
int basep_status_from_errno(int error)
{
    switch (error)
    {
    case ENOMEM:
        return BASE_ERROR_OUT_OF_MEMORY;
    case EBUSY:
        return BASE_ERROR_BUSY;
    default:
        return BASE_ERROR_FAILURE;
    }
}

// Records an open descriptor. On false nothing was stored and the descriptor is still open, so the
// caller has to close it, as basep_device_open does.
bool basep_fd_registry_add(int fd)
{
    if (pthread_mutex_lock(&basep_registry.mutex) != 0)
    {
        return false;
    }
    if (!basep_registry.atfork_registered)
    {
        cutils_dlist_init(&basep_registry.list);
        // If the registration fails, the flag stays false and the next add tries again; the list
        // is still empty then, so initialising it twice loses nothing.
        if (osu_register_atfork(NULL, NULL, basep_fd_registry_atfork_child) != 0)
        {
            pthread_mutex_unlock(&basep_registry.mutex);
            return false;
        }
        basep_registry.atfork_registered = true;
    }
    basep_fd_node *node = static_cast<basep_fd_node *>(malloc(sizeof(basep_fd_node)));
    if (node == NULL)
    {
        pthread_mutex_unlock(&basep_registry.mutex);
        return false;
    }
    node->fd = fd;
    cutils_dlist_push_front(&basep_registry.list, &node->link);
    pthread_mutex_unlock(&basep_registry.mutex);
    return true;
}

// Closes a descriptor only if its node is found, then sets the device's copy to -1. A repeated
// call therefore matches no node and cannot close a number that has since been reused.
void basep_fd_registry_close(basep_device *device)
{
    if (pthread_mutex_lock(&basep_registry.mutex) != 0)
    {
        return;
    }
    for (cutils_dlist_node *link = basep_registry.list.first; link != NULL; link = link->next)
    {
        basep_fd_node *node = reinterpret_cast<basep_fd_node *>(link);
        if (node->fd == device->fd)
        {
            // The node leaves the list before the close, because another thread's open may receive
            // the same number as soon as it is free.
            cutils_dlist_remove(&basep_registry.list, link);
            close(node->fd);
            free(node);
            device->fd = -1;
            break;
        }
    }
    pthread_mutex_unlock(&basep_registry.mutex);
}

// Runs in the child after a fork and closes only the child's copies; the parent's descriptors stay
// open. With the list emptied, a context inherited from the parent no longer finds its descriptor
// there.
void basep_fd_registry_atfork_child(void)
{
    cutils_dlist_node *link = basep_registry.list.first;
    while (link != NULL)
    {
        basep_fd_node *node = reinterpret_cast<basep_fd_node *>(link);
        // The next link is read before its node is freed.
        link = link->next;
        close(node->fd);
        free(node);
    }
    cutils_dlist_init(&basep_registry.list);
}

size_t basep_fd_registry_count(void)
{
    size_t count = 0;
    pthread_mutex_lock(&basep_registry.mutex);
    for (cutils_dlist_node *link = basep_registry.list.first; link != NULL; link = link->next)
    {
        count++;
    }
    pthread_mutex_unlock(&basep_registry.mutex);
    return count;
}

int basep_device_fd(const basep_device *device)
{
    return device->fd;
}

void basep_device_set_instance(basep_device *device, uint32_t instance)
{
    device->instance = instance;
}

int basep_ioctl_version_handshake(basep_device *device, basep_ioctl_version_check *argument)
{
    return ioctl(device->fd, BASEP_IOCTL_VERSION_CHECK, argument);
}

int basep_ioctl_context_flags(basep_device *device, basep_ioctl_set_flags *argument)
{
    return ioctl(device->fd, BASEP_IOCTL_SET_FLAGS, argument);
}

// Opens and checks one device. Agreed and differing versions both leave the descriptor open and
// registered, with the kernel's answer in version; a failure leaves nothing open.
int basep_device_open(uint32_t instance, basep_ioctl_version_check *version, int *descriptor)
{
    char path[32];
    cutils_cstr_snprintf(path, sizeof(path), "%s%d", BASEP_DEVICE_NAME_PREFIX, (int)instance);
    const int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        return BASEP_OPEN_FAILED;
    }
    struct stat status;
    // Something other than a character device under this name is rejected before any request is
    // sent to it.
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode))
    {
        close(fd);
        return BASEP_OPEN_FAILED;
    }
    *descriptor = fd;
    basep_device device = {fd, instance};
    // The request overwrites its argument, so a copy is sent and the wanted version stays
    // available for the comparison.
    basep_ioctl_version_check answer = *version;
    if (basep_ioctl_version_handshake(&device, &answer) == -1)
    {
        close(fd);
        *descriptor = -1;
        return BASEP_OPEN_FAILED;
    }
    const int result = (answer.major == version->major && answer.minor >= version->minor)
                           ? BASEP_OPEN_AGREED
                           : BASEP_OPEN_VERSION_DIFFERS;
    *version = answer;
    if (!basep_fd_registry_add(fd))
    {
        close(fd);
        *descriptor = -1;
        return BASEP_OPEN_FAILED;
    }
    return result;
}

// Widens the agreement to older minors. With 11.31 wanted, a kernel answering 11.29 is accepted
// and recorded as 29, 11.40 is accepted with 31 kept, and 11.27 or another major is refused.
int basep_version_handshake(base_context *context, uint32_t instance)
{
    context->version_major = BASEP_VERSION_MAJOR;
    context->version_minor = BASEP_VERSION_MINOR;
    basep_ioctl_version_check version = {BASEP_VERSION_MAJOR, BASEP_VERSION_MINOR};
    const int opened = basep_device_open(instance, &version, &context->device.fd);
    if (opened == BASEP_OPEN_FAILED)
    {
        return BASEP_OPEN_FAILED;
    }
    if (opened == BASEP_OPEN_AGREED)
    {
        return BASEP_OPEN_AGREED;
    }
    if (version.major == BASEP_VERSION_MAJOR && version.minor >= BASEP_VERSION_MINOR_OLDEST)
    {
        context->version_minor = version.minor;
        return BASEP_OPEN_AGREED;
    }
    // The differing version left the descriptor registered, so it must be closed here; the undo
    // for the opening stage does nothing.
    basep_fd_registry_close(&context->device);
    return BASEP_OPEN_VERSION_DIFFERS;
}

int basep_tracking_handle_map(base_context *context)
{
    void *page = mmap(NULL, BASEP_TRACKING_PAGE_SIZE, PROT_NONE, MAP_SHARED, context->device.fd,
                      BASEP_TRACKING_PAGE_OFFSET);
    if (page == MAP_FAILED)
    {
        // MAP_FAILED is not null, so it is replaced by null, which the unmapping takes as nothing
        // to do.
        context->tracking_page = NULL;
        return BASE_ERROR_FAILURE;
    }
    context->tracking_page = page;
    return BASE_OK;
}

void basep_tracking_handle_unmap(base_context *context)
{
    if (context->tracking_page != NULL)
    {
        munmap(context->tracking_page, BASEP_TRACKING_PAGE_SIZE);
        context->tracking_page = NULL;
    }
}

// Takes the number of the failed stage and undoes those before it, newest first. A failure at
// stage 4 unmaps at 3 and closes at 1; one at stage 2 only closes; one at stage 0 skips the loop.
void basep_context_undo_stages(base_context *context, int count)
{
    for (int n = count; n >= 1; n--)
    {
        if (n == BASEP_STAGE_GPU_PROPS) /* stages 0 to 2 done: the tracking page is mapped */
        {
            basep_tracking_handle_unmap(context);
        }
        else if (n == BASEP_STAGE_CONTEXT_FLAGS) /* stage 0 done: the device is open */
        {
            basep_fd_registry_close(&context->device);
        }
    }
}

// Makes one attempt on one instance. The result steers the caller's scan: refused means that the
// next device may be tried, while not opened and stage failed both end it.
int basep_context_init_instance(base_context *context, uint32_t create_flags, uint32_t instance, bool report)
{
    context->terminating = 0;
    context->events_read = 0;
    context->create_flags = create_flags;
    context->tracking_page = NULL;
    // Set before the handshake because an open that fails early leaves the descriptor field
    // untouched.
    context->device.fd = -1;

    int stage = BASEP_STAGE_INVALID;
    int result = BASEP_INIT_CREATED;
    const int handshake = basep_version_handshake(context, instance);
    if (handshake != BASEP_OPEN_AGREED)
    {
        stage = BASEP_STAGE_OPEN;
        result = handshake == BASEP_OPEN_FAILED ? BASEP_INIT_NOT_OPENED : BASEP_INIT_REFUSED;
    }
    else
    {
        // Only the bits in 0x7a reach the kernel, so flags of 0x3 are sent as 0x2; the context
        // keeps the full value.
        basep_ioctl_set_flags flags = {create_flags & BASEP_CONTEXT_CREATE_KERNEL_FLAGS};
        if (basep_ioctl_context_flags(&context->device, &flags) != 0)
        {
            stage = BASEP_STAGE_CONTEXT_FLAGS;
            result = BASEP_INIT_STAGE_FAILED;
        }
        else if (basep_tracking_handle_map(context) != BASE_OK)
        {
            stage = BASEP_STAGE_TRACKING_MAP;
            result = BASEP_INIT_STAGE_FAILED;
        }
        else if (basep_gpuprops_read(context) != BASE_OK)
        {
            stage = BASEP_STAGE_GPU_PROPS;
            result = BASEP_INIT_STAGE_FAILED;
        }
        else if (!basep_ddk_compatibility_check(context, report ? 1u : 0u, instance))
        {
            stage = BASEP_STAGE_COMPATIBILITY;
            result = BASEP_INIT_REFUSED;
        }
    }
    if (result == BASEP_INIT_CREATED)
    {
        basep_device_set_instance(&context->device, instance);
        return BASEP_INIT_CREATED;
    }

    basep_context_undo_stages(context, stage);
    // A missing device above 0 is the normal end of a scan and stays silent, as does an
    // incompatible GPU unless reporting is on.
    if ((handshake == BASEP_OPEN_AGREED || instance == 0) && (stage != BASEP_STAGE_COMPATIBILITY || report))
    {
        cdbg_print_error("Failed creating base context during %s.", basep_init_stage_names[stage]);
        if (stage == BASEP_STAGE_OPEN && instance == 0)
        {
            cdbg_print_error("Kernel module may not have been loaded");
        }
    }
    return result;
}

bool base_context_init(base_context *context, uint32_t create_flags)
{
    char value[basep_instance_buffer_size];
    const int length = cdbg_env_get("INSTANCE", value, sizeof(value));
    if (length >= 0)
    {
        uint32_t instance = 0;
        if (!basep_instance_parse(value, length, &instance))
        {
            cdbg_print_error("Invalid value for environment variable QARN_INSTANCE");
            return false;
        }
        // A given instance is the only one tried: there is no scan, and refusals are reported.
        return basep_context_init_instance(context, create_flags, instance, true) == BASEP_INIT_CREATED;
    }

    int result = basep_context_init_instance(context, create_flags, 0, false);
    if (result != BASEP_INIT_REFUSED)
    {
        return result == BASEP_INIT_CREATED;
    }
    uint32_t instance = 1;
    // Goes on only while devices are refused. If 0 and 1 are refused and 2 does not open, the scan
    // ends at 2 and the pass below visits 0 and 1 again.
    do
    {
        result = basep_context_init_instance(context, create_flags, instance++, false);
    } while (result == BASEP_INIT_REFUSED);

    if (result == BASEP_INIT_NOT_OPENED)
    {
        /* The reporting pass only prints why each device was refused; a device that
         * happens to succeed now is not used, and must not stay open. */
        for (uint32_t again = 0;; again++)
        {
            const int reported = basep_context_init_instance(context, create_flags, again, true);
            if (reported == BASEP_INIT_CREATED)
            {
                base_context_term(context);
            }
            if (reported != BASEP_INIT_REFUSED)
            {
                break;
            }
        }
    }
    return result == BASEP_INIT_CREATED;
}

// Expects a context that went through an initialisation attempt, since it reads the page pointer
// and descriptor set there. Both are reset, so a second call finds nothing to release.
void base_context_term(base_context *context)
{
    basep_tracking_handle_unmap(context);
    basep_fd_registry_close(&context->device);
}
