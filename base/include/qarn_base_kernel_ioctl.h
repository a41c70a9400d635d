/* Wire format between the base library and the GPU kernel driver: device node, request
 * numbers, request arguments, job atoms and events, time information and the property
 * stream encoding. The simulated driver of the host reference platform includes this same
 * header, so both sides agree byte for byte. Little-endian, LP64. */
#ifndef QARN_BASE_KERNEL_IOCTL_H
#define QARN_BASE_KERNEL_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#define BASEP_DEVICE_NAME_PREFIX   "/dev/qarn"
#define BASEP_TRACKING_PAGE_OFFSET 0x3000u
#define BASEP_TRACKING_PAGE_SIZE   4096u
#define BASEP_PAGE_SIZE            4096u

#define BASEP_VERSION_MAJOR 11u
#define BASEP_VERSION_MINOR 31u
/* Oldest kernel minor (with the same major) the library still accepts. */
#define BASEP_VERSION_MINOR_OLDEST 28u

/* Request numbers: Linux ioctl encoding, type 0x80. */
#define BASEP_IOCTL_VERSION_CHECK 0xc0048000u
#define BASEP_IOCTL_SET_FLAGS     0x40048001u
#define BASEP_IOCTL_JOB_SUBMIT    0x40108002u
#define BASEP_IOCTL_GET_GPUPROPS  0x40108003u
#define BASEP_IOCTL_POST_TERM     0x8004u
#define BASEP_IOCTL_MEM_ALLOC     0xc0208005u
#define BASEP_IOCTL_MEM_FREE      0x40088007u
#define BASEP_IOCTL_MEM_SYNC      0x4020800fu
#define BASEP_IOCTL_MEM_IMPORT    0xc0188016u
#define BASEP_IOCTL_GET_TIME_INFO 0xc0208032u

/* Flags of the context that the kernel accepts from the library. */
#define BASEP_CONTEXT_CREATE_KERNEL_FLAGS 0x7au

struct basep_ioctl_version_check
{
    uint16_t major;
    uint16_t minor;
};
static_assert(sizeof(struct basep_ioctl_version_check) == 4, "version check argument");
static_assert(offsetof(struct basep_ioctl_version_check, minor) == 2, "version check argument");

struct basep_ioctl_set_flags
{
    uint32_t create_flags;
};
static_assert(sizeof(struct basep_ioctl_set_flags) == 4, "set flags argument");

struct basep_ioctl_get_gpuprops
{
    uint64_t buffer;
    uint32_t size;
    uint32_t flags;
};
static_assert(sizeof(struct basep_ioctl_get_gpuprops) == 16, "gpu properties argument");
static_assert(offsetof(struct basep_ioctl_get_gpuprops, size) == 8, "gpu properties argument");
static_assert(offsetof(struct basep_ioctl_get_gpuprops, flags) == 12, "gpu properties argument");

/* Property stream entry: a little-endian key word (bits 0-1 size code, bits 2-31 key)
 * followed by 1, 2, 4 or 8 value bytes; entries are packed without alignment. */
#define BASEP_GPUPROP_SIZE_U8                  0u
#define BASEP_GPUPROP_SIZE_U16                 1u
#define BASEP_GPUPROP_SIZE_U32                 2u
#define BASEP_GPUPROP_SIZE_U64                 3u
#define BASEP_GPUPROP_KEY_WORD(key, size_code) ((uint32_t)(((uint32_t)(key) << 2) | ((size_code)&3u)))
#define BASEP_GPUPROP_KEY_OF(word)             ((uint32_t)(word) >> 2)
#define BASEP_GPUPROP_VALUE_SIZE(word)         (1u << ((uint32_t)(word)&3u))

struct base_jd_dependency
{
    uint8_t atom_number;
    uint8_t type;
};
static_assert(sizeof(struct base_jd_dependency) == 2, "atom dependency");

struct base_jd_user_data
{
    uint64_t words[2];
};

struct base_jd_atom
{
    uint64_t reserved0;
    uint64_t job_descriptor;
    struct base_jd_user_data user_data;
    uint64_t reserved1;
    uint16_t reserved2;
    uint8_t reserved3[2];
    struct base_jd_dependency dependencies[2];
    uint8_t atom_number;
    uint8_t reserved4[3];
    uint32_t core_requirements;
    uint64_t reserved5;
};
static_assert(sizeof(struct base_jd_atom) == 64, "job atom");
static_assert(offsetof(struct base_jd_atom, job_descriptor) == 8, "job atom");
static_assert(offsetof(struct base_jd_atom, user_data) == 16, "job atom");
static_assert(offsetof(struct base_jd_atom, reserved1) == 32, "job atom");
static_assert(offsetof(struct base_jd_atom, reserved2) == 40, "job atom");
static_assert(offsetof(struct base_jd_atom, dependencies) == 44, "job atom");
static_assert(offsetof(struct base_jd_atom, atom_number) == 48, "job atom");
static_assert(offsetof(struct base_jd_atom, core_requirements) == 52, "job atom");
static_assert(offsetof(struct base_jd_atom, reserved5) == 56, "job atom");

#define BASE_JD_DEPENDENCY_NONE  0u
#define BASE_JD_DEPENDENCY_ORDER 1u

struct basep_ioctl_job_submit
{
    uint64_t atoms;
    uint32_t count;
    uint32_t stride;
};
static_assert(sizeof(struct basep_ioctl_job_submit) == 16, "job submit argument");
static_assert(offsetof(struct basep_ioctl_job_submit, count) == 8, "job submit argument");
static_assert(offsetof(struct basep_ioctl_job_submit, stride) == 12, "job submit argument");

#define BASE_JD_EVENT_DONE       1u
#define BASE_JD_EVENT_TERMINATED 0x7000u

struct base_jd_event
{
    uint32_t event_code;
    uint32_t pad;
    struct base_jd_user_data user_data;
};
static_assert(sizeof(struct base_jd_event) == 24, "job event");
static_assert(offsetof(struct base_jd_event, user_data) == 8, "job event");

/* Memory allocation: in {page count, second page count, third value, kernel flags},
 * out {granted flags, GPU address}. */
union basep_ioctl_mem_alloc
{
    struct
    {
        uint64_t pages;
        uint64_t pages2;
        uint64_t value3;
        uint64_t flags;
    } in;
    struct
    {
        uint64_t flags;
        uint64_t gpu_addr;
    } out;
};
static_assert(sizeof(union basep_ioctl_mem_alloc) == 32, "memory allocate argument");
static_assert(offsetof(union basep_ioctl_mem_alloc, in.flags) == 24, "memory allocate argument");
static_assert(offsetof(union basep_ioctl_mem_alloc, out.gpu_addr) == 8, "memory allocate argument");

/* Granted allocation flags the library reads. */
#define BASE_MEM_PROT_CPU_RD 0x1u
#define BASE_MEM_PROT_CPU_WR 0x2u
#define BASE_MEM_PROT_GPU_RD 0x4u
#define BASE_MEM_PROT_GPU_WR 0x8u
/* bit 12: CPU-cached; bit 13: mapped into the CPU through the device at offset = GPU
 * address; bit 14: import to be mapped; bits 10 and 15: coherent; bit 28: needs the sync
 * request; bit 16 of the caller's flags: import path. */
#define BASE_MEM_CPU_CACHED    (1u << 12)
#define BASE_MEM_CPU_MAPPED    (1u << 13)
#define BASE_MEM_IMPORT_MAPPED (1u << 14)
#define BASE_MEM_COHERENT_MASK 0x8400u
#define BASE_MEM_NEEDS_SYNC    (1u << 28)
#define BASE_MEM_IMPORT        (1u << 16)

struct basep_ioctl_mem_free
{
    uint64_t gpu_addr;
};
static_assert(sizeof(struct basep_ioctl_mem_free) == 8, "memory free argument");

#define BASE_MEM_SYNC_TYPE_CLEAN 1u

struct basep_ioctl_mem_sync
{
    uint64_t handle;
    uint64_t cpu_addr;
    uint64_t size;
    uint8_t type;
    uint8_t pad[7];
};
static_assert(sizeof(struct basep_ioctl_mem_sync) == 32, "memory sync argument");
static_assert(offsetof(struct basep_ioctl_mem_sync, cpu_addr) == 8, "memory sync argument");
static_assert(offsetof(struct basep_ioctl_mem_sync, size) == 16, "memory sync argument");
static_assert(offsetof(struct basep_ioctl_mem_sync, type) == 24, "memory sync argument");

union basep_ioctl_mem_import
{
    struct
    {
        uint64_t flags;
        uint64_t handle_addr;
        uint32_t type;
        uint32_t pad;
    } in;
    struct
    {
        uint64_t flags;
        uint64_t gpu_addr;
        uint64_t pages;
    } out;
};
static_assert(sizeof(union basep_ioctl_mem_import) == 24, "memory import argument");
static_assert(offsetof(union basep_ioctl_mem_import, in.handle_addr) == 8, "memory import argument");
static_assert(offsetof(union basep_ioctl_mem_import, in.type) == 16, "memory import argument");
static_assert(offsetof(union basep_ioctl_mem_import, out.pages) == 16, "memory import argument");

struct base_time_info
{
    uint64_t sec;
    uint32_t nsec;
    uint32_t pad;
    uint64_t gpu_timestamp;
    uint64_t gpu_cycles;
};
static_assert(sizeof(struct base_time_info) == 32, "time information");
static_assert(offsetof(struct base_time_info, nsec) == 8, "time information");
static_assert(offsetof(struct base_time_info, gpu_timestamp) == 16, "time information");
static_assert(offsetof(struct base_time_info, gpu_cycles) == 24, "time information");

/* Time-query flags. */
#define BASE_TIME_MONOTONIC     0x1u
#define BASE_TIME_GPU_TIMESTAMP 0x2u
#define BASE_TIME_GPU_CYCLES    0x4u
#define BASE_TIME_FROM_KERNEL   0x40000000u
#define BASE_TIME_NOT_KERNEL    0x80000000u

union basep_ioctl_get_time_info
{
    struct
    {
        uint32_t flags;
        uint32_t pad[7];
    } in;
    struct base_time_info out;
};
static_assert(sizeof(union basep_ioctl_get_time_info) == 32, "time information argument");

#endif
