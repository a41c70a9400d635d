/* User-side interface of the GPU kernel driver: the context, the GPU properties, job
 * submission and events, GPU memory and time information. */
#ifndef QARN_BASE_H
#define QARN_BASE_H

#include <stddef.h>
#include <stdint.h>

#include "qarn_base_kernel_ioctl.h"

/* Status codes of the base calls. */
#define BASE_OK                  0
#define BASE_ERROR_OUT_OF_MEMORY 2
#define BASE_ERROR_FAILURE       3
#define BASE_ERROR_BUSY          65

#define BASE_GPU_PROPS_MASK_COUNT 16

/* A 64-bit mask property and the number of its set bits, computed by the library. */
struct base_gpu_props_mask
{
    uint64_t mask;
    uint16_t popcount;
    uint8_t pad[6];
};
static_assert(sizeof(struct base_gpu_props_mask) == 16, "mask property");

/* GPU properties placed from the kernel's property stream; fields are named by the key
 * that fills them where the kernel alone defines their meaning. */
struct base_gpu_props
{
    uint32_t product_id;     /* key 1 */
    uint16_t version_status; /* key 2 */
    uint16_t minor_revision; /* key 3 */
    uint16_t major_revision; /* key 4 */
    uint8_t pad0[2];
    uint32_t key6;
    uint32_t key8_11[4];
    uint32_t key80;
    uint8_t pad1[4];
    uint64_t key12;
    uint8_t key82;
    uint8_t pad2[7];
    uint8_t key13_15[3];
    uint8_t pad3[13];
    uint32_t key16_20[5];
    uint16_t key21;
    uint8_t key22_24[3];
    uint8_t pad4[1];
    uint32_t key84;
    uint64_t key25_28[4];
    uint32_t key29_54[26];
    uint32_t key81;
    uint32_t key55;
    uint8_t pad5[4];
    uint32_t key56_59[4];
    uint32_t key60;
    uint32_t key83;
    uint8_t pad6[12];
    uint32_t key61_63[3];
    uint8_t pad7[4];
    struct base_gpu_props_mask key64_79[BASE_GPU_PROPS_MASK_COUNT];
};
static_assert(sizeof(struct base_gpu_props) == 560, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, version_status) == 4, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, major_revision) == 8, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key6) == 12, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key80) == 32, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key12) == 40, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key82) == 48, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key13_15) == 56, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key16_20) == 72, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key21) == 92, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key22_24) == 94, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key84) == 100, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key25_28) == 104, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key29_54) == 136, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key81) == 240, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key55) == 244, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key56_59) == 252, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key60) == 268, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key83) == 272, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key61_63) == 288, "gpu properties record");
static_assert(offsetof(struct base_gpu_props, key64_79) == 304, "gpu properties record");

struct basep_device
{
    int32_t fd;
    uint32_t instance;
};

struct base_context
{
    struct base_gpu_props gpu_props;
    struct basep_device device;
    uint8_t terminating;
    uint8_t events_read;
    uint32_t create_flags;
    void *tracking_page;
    uint32_t version_major;
    uint32_t version_minor;
};

/* Context (created on the caller's storage, ended with base_context_term). */
bool base_context_init(struct base_context *context, uint32_t create_flags);
void base_context_term(struct base_context *context);

/* Jobs and events. */
int base_jd_submit(struct base_context *context, const struct base_jd_atom *atoms, uint32_t count);
uint32_t base_jd_event_wait_v2(struct base_context *context, struct base_jd_event *events, uint32_t count);
int base_jd_event_term(struct base_context *context);

/* GPU memory. A handle is an address with tags in its low 12 bits; 0 is a failure. */
uint64_t base_mem_alloc(struct base_context *context, uint64_t pages, uint64_t pages2, uint64_t value3,
                        uint64_t flags);
int base_mem_free(struct base_context *context, uint64_t handle, uint64_t pages);
uint64_t base_mem_import(struct base_context *context, uint32_t handle_type, const void *handle_addr,
                         uint64_t flags, uint32_t pad, uint64_t *pages_out);
int base_mem_sync(struct base_context *context, uint64_t handle, void *cpu_addr, uint64_t size);

#define BASE_MEM_HANDLE_IMPORTED     0x1u
#define BASE_MEM_HANDLE_CPU_MAPPED   0x2u
#define BASE_MEM_HANDLE_ALWAYS       0x804u
#define BASE_MEM_HANDLE_OWNS_MAPPING 0x8u
#define BASE_MEM_HANDLE_ACCESS_SHIFT 4u
#define BASE_MEM_HANDLE_COHERENT     0x40u
#define BASE_MEM_HANDLE_NEEDS_SYNC   0x80u
#define BASE_MEM_HANDLE_CPU_CACHED   0x100u
#define BASE_MEM_HANDLE_TAG_MASK     0xfffu

/* Time information: from the kernel (BASE_TIME_FROM_KERNEL) or the CPU. */
int base_time_info_get(struct base_context *context, uint32_t flags, struct base_time_info *result);

#endif
