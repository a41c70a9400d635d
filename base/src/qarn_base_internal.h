/* Internals of the base library shared between its sources (and its tests). */
#ifndef QARN_BASE_INTERNAL_H
#define QARN_BASE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "qarn_base.h"

/* Results of one attempt on one device instance. */
enum basep_init_result
{
    BASEP_INIT_CREATED = 0,
    BASEP_INIT_NOT_OPENED = 1,
    BASEP_INIT_REFUSED = 2,
    BASEP_INIT_STAGE_FAILED = 3,
};

/* Results of basep_device_open and basep_version_handshake. */
enum basep_open_result
{
    BASEP_OPEN_AGREED = 0,
    BASEP_OPEN_VERSION_DIFFERS = 1,
    BASEP_OPEN_FAILED = 2,
};

/* Creation stages, in order; the names are the texts of the failure message. */
enum basep_init_stage
{
    BASEP_STAGE_OPEN = 0,
    BASEP_STAGE_CONTEXT_FLAGS = 1,
    BASEP_STAGE_TRACKING_MAP = 2,
    BASEP_STAGE_GPU_PROPS = 3,
    BASEP_STAGE_COMPATIBILITY = 4,
    BASEP_STAGE_INVALID = 5,
};
extern const char *const basep_init_stage_names[6];

int basep_context_init_instance(struct base_context *context, uint32_t create_flags, uint32_t instance,
                                bool report);
int basep_version_handshake(struct base_context *context, uint32_t instance);
int basep_device_open(uint32_t instance, struct basep_ioctl_version_check *version, int *descriptor);
int basep_device_fd(const struct basep_device *device);
void basep_device_set_instance(struct basep_device *device, uint32_t instance);
int basep_tracking_handle_map(struct base_context *context);
void basep_tracking_handle_unmap(struct base_context *context);
int basep_ioctl_version_handshake(struct basep_device *device, struct basep_ioctl_version_check *argument);
int basep_ioctl_context_flags(struct basep_device *device, struct basep_ioctl_set_flags *argument);
void basep_context_undo_stages(struct base_context *context, int count);

/* Maps a failed request's errno to a base status code. */
int basep_status_from_errno(int error);

/* Descriptor registry. */
bool basep_fd_registry_add(int fd);
void basep_fd_registry_close(struct basep_device *device);
void basep_fd_registry_atfork_child(void);
/* Number of registered descriptors (for tests). */
size_t basep_fd_registry_count(void);

/* GPU properties. */
int basep_ioctl_read_gpu_props(struct basep_device *device, struct basep_ioctl_get_gpuprops *argument);
int basep_gpuprops_read(struct base_context *context);
/* Places the entries of a property stream into props; reads at most the smaller of the
 * written count and the buffer size, and drops an entry cut short by that end. */
void basep_gpuprops_decode(struct base_gpu_props *props, const uint8_t *stream, size_t written,
                           size_t buffer_size);
void basep_gpuprops_count_masks(struct base_gpu_props *props);
bool basep_ddk_compatibility_check(const struct base_context *context, uint32_t report, uint32_t instance);

/* Jobs, events, memory and time. */
int basep_context_event_fd(const struct base_context *context);
uint32_t basep_event_read(struct base_context *context, struct base_jd_event *events, uint32_t count);
uint64_t basep_mem_flags_to_kernel(uint64_t flags);
int basep_ioctl_job_submit(struct basep_device *device, struct basep_ioctl_job_submit *argument);
int basep_ioctl_post_term(struct basep_device *device);
int basep_ioctl_mem_sync(struct basep_device *device, struct basep_ioctl_mem_sync *argument);
int basep_ioctl_time_info(struct basep_device *device, union basep_ioctl_get_time_info *argument);

#endif
